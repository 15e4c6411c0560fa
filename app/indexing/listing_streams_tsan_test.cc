#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/indexing/key_ranges_test_util.h"
#include "app/indexing/listing_streams.h"

namespace quarvix {
namespace {

using s3client::S3Error;
using s3client::S3Object;
using s3client::S3Result;

// Buckets of keys served page by page from memory, a few at once; counts
// the requests in flight. `hold` makes every page wait for the run's stop.
class KeysListing : public Listing {
 public:
  S3Result<std::vector<S3Object>> buckets(const std::string&, std::stop_token) override {
    std::vector<S3Object> records;
    for (const auto& [name, keys] : content) records.push_back({name, name, 0, {}, "bucket"});
    return records;
  }
  S3Result<ListedPage> page(const std::string& bucket, const std::string&, const PageQuery& query,
                            std::stop_token stop) override {
    const int now = ++in_flight;
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    struct Leave {
      std::atomic<int>& count;
      ~Leave() { --count; }
    } leave{in_flight};
    if (hold) {
      std::mutex mutex;
      std::condition_variable_any never;
      std::unique_lock lock(mutex);
      never.wait(lock, stop, [] { return false; });
      return std::unexpected(S3Error::stopped());
    }
    // A little latency, so that streams overlap as they do on a network.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    testing::KeySpace space;
    {
      std::lock_guard lock(mutex_);
      const auto failure = failing.find(bucket);
      if (failure != failing.end() && query.start_after >= failure->second) {
        ++failed_pages;
        return std::unexpected(S3Error::service(403, "AccessDenied", "Access Denied"));
      }
      space.keys = content.at(bucket);
    }
    space.default_page = page_keys;
    ListedPage listed = space.page(query);
    for (auto& object : listed.objects) object.bucket = bucket;
    served += listed.objects.size();
    return listed;
  }

  std::map<std::string, std::set<std::string>> content;
  // A bucket whose pages fail once asked for keys after this one.
  std::map<std::string, std::string> failing;
  size_t page_keys = 100;
  bool hold = false;
  std::atomic<int> in_flight = 0;
  std::atomic<int> most = 0;
  std::atomic<size_t> served = 0;
  std::atomic<int> failed_pages = 0;

 private:
  std::mutex mutex_;  // guards the maps while streams read them
};

std::set<std::string> numbered(const std::string& prefix, int count) {
  std::set<std::string> keys;
  for (int i = 0; i < count; ++i) keys.insert(prefix + std::to_string(10000 + i));
  return keys;
}

// Every bucket's keys once, its own record first, its end last; the bounded
// number of requests in flight is reached and never passed.
TEST(ListingStreams, ListEveryBucketSideBySideByRanges) {
  KeysListing listing;
  listing.content = {{"big", numbered("logs/2024/", 6000)}, {"empty", {}}, {"small", numbered("s/", 30)}};
  for (int i = 0; i < 5; ++i) listing.content["b" + std::to_string(i)] = numbered("k/", 150);
  const auto buckets = *listing.buckets("p", {});
  BoundedQueue<StreamItem> queue(500);
  std::map<size_t, std::vector<StreamItem::Kind>> kinds;
  std::map<size_t, std::vector<std::string>> keys;
  std::thread consumer([&] {
    while (auto item = queue.pop()) {
      kinds[item->bucket].push_back(item->kind);
      if (item->kind == StreamItem::Kind::record) keys[item->bucket].push_back(item->record.name);
    }
  });
  const StreamsSummary summary = run_streams(listing, "p", buckets, {.concurrency = 6}, queue, {});
  queue.close();
  consumer.join();
  EXPECT_TRUE(summary.failures.empty());
  EXPECT_EQ(listing.most.load(), 6);
  for (size_t i = 0; i < buckets.size(); ++i) {
    SCOPED_TRACE(buckets[i].name);
    const auto& expected = listing.content.at(buckets[i].name);
    EXPECT_EQ(keys[i].size(), expected.size());
    EXPECT_EQ(std::set<std::string>(keys[i].begin(), keys[i].end()), expected);
    ASSERT_GE(kinds[i].size(), 2u);
    EXPECT_EQ(kinds[i].front(), StreamItem::Kind::bucket_start);
    EXPECT_EQ(kinds[i].back(), StreamItem::Kind::bucket_end);
  }
  // The large bucket went in ranges: more requests than its 60 pages alone
  // would need one after the other is fine, as long as they are few.
  EXPECT_LE(summary.requests, 60u + 7u + 5u * 2u + 2u + 60u);
}

// A range that fails fails its bucket once (the page counted within the
// range); the bucket's other ranges stop and the bucket still ends.
TEST(ListingStreams, AFailedRangeFailsItsBucketOnce) {
  KeysListing listing;
  listing.content = {{"big", numbered("d/", 3000)}, {"ok", numbered("o/", 10)}};
  listing.failing = {{"big", "d/11500"}};
  const auto buckets = *listing.buckets("p", {});
  BoundedQueue<StreamItem> queue(10'000);
  std::atomic<int> ends = 0;
  std::thread consumer([&] {
    while (auto item = queue.pop()) ends += item->kind == StreamItem::Kind::bucket_end;
  });
  const StreamsSummary summary = run_streams(listing, "p", buckets, {.concurrency = 4}, queue, {});
  queue.close();
  consumer.join();
  EXPECT_EQ(ends.load(), 2);
  ASSERT_EQ(summary.failures.size(), 1u);
  EXPECT_EQ(summary.failures[0].bucket, "big");
  EXPECT_EQ(summary.failures[0].reason, "AccessDenied: Access Denied");
  EXPECT_GE(summary.failures[0].page, 1u);
}

// Requests held at once all end on a stop, and nothing follows.
TEST(ListingStreams, AStopEndsEveryRequestInFlight) {
  KeysListing listing;
  listing.hold = true;
  for (int i = 0; i < 8; ++i) listing.content["b" + std::to_string(i)] = numbered("k/", 10);
  const auto buckets = *listing.buckets("p", {});
  BoundedQueue<StreamItem> queue(1000);
  std::stop_source stop;
  auto ran = std::async(std::launch::async, [&] {
    return run_streams(listing, "p", buckets, {.concurrency = 5}, queue, stop.get_token());
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (listing.in_flight < 5 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(listing.in_flight.load(), 5);
  stop.request_stop();
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(ran.get().failures.empty());  // a stop is no failure
  EXPECT_EQ(listing.in_flight.load(), 0);
  EXPECT_EQ(listing.most.load(), 5);
}

// With nobody taking records, the streams stop at the queue's capacity and
// the pages in their hands, however many there are; a stop releases them.
TEST(ListingStreams, ListingRunsAheadByABoundedNumberOfRecords) {
  KeysListing listing;
  listing.content = {{"a", numbered("a/", 20000)}, {"b", numbered("b/", 20000)}};
  const auto buckets = *listing.buckets("p", {});
  BoundedQueue<StreamItem> queue(300);
  std::stop_source stop;
  auto ran = std::async(std::launch::async, [&] {
    return run_streams(listing, "p", buckets, {.concurrency = 8}, queue, stop.get_token());
  });
  // Until the listing stands still.
  size_t before = 0;
  for (int calm = 0; calm < 20;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const size_t now = listing.served;
    calm = now == before ? calm + 1 : 0;
    before = now;
  }
  EXPECT_LE(listing.served.load(), 300u + 8u * 100u);
  stop.request_stop();
  queue.abandon();
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace quarvix
