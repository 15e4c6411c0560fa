#include "app/indexing/indexing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "app/base/bounded_queue.h"
#include "app/indexing/key_ranges_test_util.h"
#include "app/searchmanager/searchmanager.h"

namespace quarvix {
namespace {

using s3client::S3Object;

S3Object bucket_record(const std::string& name) { return {name, name, 0, {}, "bucket"}; }
S3Object object_record(const std::string& bucket, const std::string& key) { return {key, bucket, 0, {}, "object"}; }

using s3client::S3Error;
using s3client::S3Result;

// Buckets and their objects held in memory, listed page by page as S3 does
// (keys in byte order). A bucket named in `failing` fails its page with
// that number (counted over the bucket's pages: with one stream, its
// listing's page); `list_error` fails the bucket list itself.
class FakeListing : public Listing {
 public:
  S3Result<std::vector<S3Object>> buckets(const std::string&, std::stop_token) override {
    if (list_error) return std::unexpected(*list_error);
    std::vector<S3Object> records;
    for (const auto& [name, keys] : content) records.push_back(bucket_record(name));
    return records;
  }
  S3Result<ListedPage> page(const std::string& bucket, const std::string&, const PageQuery& query,
                            std::stop_token stop) override {
    if (before_page) before_page(bucket, stop);
    if (stop.stop_requested()) return std::unexpected(S3Error::stopped());
    int page_number = 0;
    testing::KeySpace space;
    {
      std::lock_guard lock(mutex_);
      page_number = ++pages_[bucket];
      space.keys = std::set<std::string>(content.at(bucket).begin(), content.at(bucket).end());
    }
    if (const auto failure = failing.find(bucket); failure != failing.end() && failure->second.page == page_number) {
      return std::unexpected(failure->second);
    }
    space.default_page = page_size;
    ListedPage listed = space.page(query);
    for (auto& object : listed.objects) {
      object.bucket = bucket;
      ++this->listed;
    }
    return listed;
  }
  std::optional<size_t> max_concurrent_requests(const std::string&, std::stop_token) override { return concurrency; }

  std::expected<void, std::string> prepare_inventory(const std::string&, std::stop_token) override {
    if (settings_error) return std::unexpected(*settings_error);
    return {};
  }
  InventoryLookup inventory(const std::string& bucket, const std::string&, std::stop_token) override {
    ++lookups;
    const auto found = reports.find(bucket);
    return found == reports.end() ? InventoryLookup{} : found->second.lookup;
  }
  std::expected<InventoryReadStats, std::string> read_inventory(const std::string& bucket, const std::string&,
                                                                std::stop_token,
                                                                const std::function<void(S3Object&&)>& on_row,
                                                                const std::function<void()>& on_file_end) override {
    const Report& report = reports.at(bucket);
    InventoryReadStats stats{0, report.skipped_rows, 0};
    for (const auto& file : report.files) {
      for (const auto& key : file) {
        if (report.fails_after == stats.rows) return std::unexpected(*report.error);
        on_row(object_record(bucket, key));
        ++stats.rows;
      }
      on_file_end();
      ++stats.files;
    }
    if (report.error && report.error_in_stats) {
      stats.failure = *report.error;
      return stats;
    }
    if (report.error) return std::unexpected(*report.error);
    return stats;
  }

  // A bucket's report: its files' keys; `error` ends the read after
  // `fails_after` rows, or once all are read when that is none.
  struct Report {
    InventoryLookup lookup;
    std::vector<std::vector<std::string>> files;
    uint64_t skipped_rows = 0;
    std::optional<std::string> error;
    std::optional<uint64_t> fails_after;
    bool error_in_stats = false;  // the reader says it with its stats
  };

  std::map<std::string, std::vector<std::string>> content;
  std::map<std::string, Report> reports;
  std::optional<std::string> settings_error;
  std::atomic<int> lookups = 0;
  std::map<std::string, S3Error> failing;  // bucket -> its error (with the page that fails)
  std::optional<S3Error> list_error;
  size_t page_size = 1000;
  std::optional<size_t> concurrency;
  std::atomic<size_t> listed = 0;
  // Called before each page is served (may wait, until `stop` at most).
  std::function<void(const std::string& bucket, std::stop_token)> before_page;

 private:
  std::mutex mutex_;  // guards `pages_`
  std::map<std::string, int> pages_;
};

// Records every call; `on_add` may hold an add back.
class RecordingManager : public SearchManager {
 public:
  lumidex::Result<void> delete_all_documents() override {
    log("delete");
    return {};
  }
  lumidex::Result<void> add_document(const S3Object& record) override {
    if (on_add) on_add(record);
    log(record.ftype + " " + record.name);
    if (fail_adds) return std::unexpected(lumidex::LumidexError::system_error("disk full"));
    return {};
  }
  // One line per batch: its records, as "batch k0 k1 ...".
  lumidex::Result<void> add_documents(std::span<const S3Object> records, std::stop_token) override {
    std::string line = "batch";
    for (const auto& record : records) {
      if (on_add) on_add(record);
      line += " " + record.name;
    }
    log(std::move(line));
    if (fail_adds) return std::unexpected(lumidex::LumidexError::system_error("disk full"));
    return {};
  }
  lumidex::Result<std::vector<File>> search_regexmatch(std::string_view query) override {
    log("search " + std::string(query));
    return std::vector<File>{};
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::function<void(const S3Object&)> on_add;
  bool fail_adds = false;

 private:
  void log(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;  // guards `calls_`
  std::vector<std::string> calls_;
};

struct RunWatch {
  std::promise<bool> done;
  std::mutex mutex;  // guards `progress`
  std::vector<IndexingProgress> progress;
  IndexingOutcome outcome;  // written before `done` is set

  IndexingJob::ProgressFn on_progress() {
    return [this](const IndexingProgress& p) {
      std::lock_guard lock(mutex);
      progress.push_back(p);
    };
  }
  IndexingJob::DoneFn on_done() {
    return [this](bool stopped, const IndexingOutcome& end) {
      outcome = end;
      done.set_value(stopped);
    };
  }
};

std::vector<std::string> keys(const std::string& prefix, size_t count) {
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// Each commit's records, in commit order.
std::vector<std::vector<std::string>> batches(const std::vector<std::string>& calls) {
  std::vector<std::vector<std::string>> out;
  for (const auto& call : calls) {
    if (!call.starts_with("batch")) continue;
    std::istringstream words(call.substr(5));
    out.emplace_back();
    for (std::string word; words >> word;) out.back().push_back(word);
  }
  return out;
}

std::vector<std::string> added(const std::vector<std::string>& calls) {
  std::vector<std::string> names;
  for (const auto& batch : batches(calls)) names.insert(names.end(), batch.begin(), batch.end());
  return names;
}

// Where each name was added: the number of its commit.
std::map<std::string, size_t> commit_of(const std::vector<std::string>& calls) {
  std::map<std::string, size_t> at;
  const auto all = batches(calls);
  for (size_t i = 0; i < all.size(); ++i) {
    for (const auto& name : all[i]) at.emplace(name, i);
  }
  return at;
}

IndexingProgress totals(IndexingProgress progress) {
  progress.bucket.clear();
  progress.objects_per_s = 0;
  return progress;
}

// Every record once; each bucket's own record in a commit before or with its
// objects'; buckets listed side by side.
TEST(IndexingJob, AddsEveryBucketAndItsObjectsOnce) {
  auto listing = std::make_shared<FakeListing>();
  listing->content = {{"alpha", keys("a", 2500)}, {"beta", {}}, {"gamma", {"g/1", "g/2"}}};
  listing->page_size = 100;
  auto manager = std::make_unique<RecordingManager>();
  auto& calls = *manager;
  SearchManagerHolder holder(std::move(manager));
  // A small queue: the listing must wait for indexing many times over.
  IndexingJob job(listing, {.queue_capacity = 7, .progress_interval = std::chrono::milliseconds(0)});
  RunWatch run;
  ASSERT_TRUE(job.start(holder, "default", run.on_progress(), run.on_done()));
  ASSERT_FALSE(run.done.get_future().get());

  const auto log = calls.calls();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "delete");
  std::vector<std::string> expected = {"alpha", "beta", "gamma", "g/1", "g/2"};
  for (const auto& key : keys("a", 2500)) expected.push_back(key);
  auto names = added(log);
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  const auto at = commit_of(log);
  for (const auto& key : keys("a", 2500)) ASSERT_LE(at.at("alpha"), at.at(key)) << key;
  EXPECT_LE(at.at("gamma"), at.at("g/1"));
  EXPECT_FALSE(job.running());
  ASSERT_FALSE(run.progress.empty());
  EXPECT_EQ(totals(run.progress.back()), (IndexingProgress{3, 3, 2502, ""}));
  EXPECT_EQ(to_json_text(IndexingProgress{3, 3, 2502, "gamma", std::nullopt, 1250}),
            R"({"buckets_done":3,"buckets_total":3,"objects":2502,"bucket":"gamma","objects_per_s":1250})");
}

TEST(IndexingJob, ListsTheNextPageWhileIndexingTheCurrentOne) {
  auto listing = std::make_shared<FakeListing>();
  listing->content = {{"b", keys("k", 1500)}};
  listing->concurrency = 1;
  auto manager = std::make_unique<RecordingManager>();
  std::atomic<bool> overlapped = false;
  // The first object's addition waits until the listing has delivered the
  // whole bucket (both pages): only a listing that runs ahead gets there.
  manager->on_add = [&](const S3Object& record) {
    if (record.name != "k0") return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (listing->listed < 1500 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    overlapped = listing->listed == 1500;
  };
  SearchManagerHolder holder(std::move(manager));
  IndexingJob job(listing);
  RunWatch run;
  ASSERT_TRUE(job.start(holder, "default", run.on_progress(), run.on_done()));
  run.done.get_future().get();
  EXPECT_TRUE(overlapped);
}

TEST(IndexingJob, SearchesAreAnsweredWhileARunIsInProgressAndASecondRunIsRefused) {
  auto listing = std::make_shared<FakeListing>();
  listing->content = {{"b", keys("k", 50)}};
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> reached;
  auto manager = std::make_unique<RecordingManager>();
  manager->on_add = [&](const S3Object& record) {
    if (record.name == "k10") {
      reached.set_value();
      released.wait();
    }
  };
  auto& calls = *manager;
  auto& recording = *manager;
  SearchManagerHolder holder(std::move(manager));
  IndexingJob job(listing);
  RunWatch run;
  ASSERT_TRUE(job.start(holder, "default", run.on_progress(), run.on_done()));
  reached.get_future().wait();
  // The run holds the lock inside one commit only; between commits a search
  // gets it. Here the commit with k10 is held back, so the search waits for it alone.
  auto search = std::async(std::launch::async, [&] { return holder.lock()->search_regexmatch("k"); });
  EXPECT_TRUE(job.running());
  EXPECT_FALSE(job.start(holder, "default", nullptr, nullptr));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the search is waiting for its turn
  release.set_value();
  EXPECT_TRUE(search.get().has_value());
  run.done.get_future().get();
  const auto log = calls.calls();
  const auto at = std::find(log.begin(), log.end(), "search k");
  ASSERT_NE(at, log.end());
  // Right after the commit it waited for: the lock is handed over in turn.
  ASSERT_GT(at - log.begin(), 0);
  EXPECT_THAT(*(at - 1) + " ", ::testing::HasSubstr(" k10 "));
  // Once the run has ended a new one starts.
  recording.on_add = nullptr;
  RunWatch again;
  ASSERT_TRUE(job.start(holder, "default", again.on_progress(), again.on_done()));
  again.done.get_future().get();
}

// Records that come slower than commits get a commit each, as before: the
// listing here serves a page of one key only once the previous key is added.
TEST(IndexingCommits, ATrickleGetsOneCommitPerRecord) {
  auto listing = std::make_shared<FakeListing>();
  listing->content = {{"b", keys("k", 20)}};
  listing->page_size = 1;
  listing->concurrency = 1;
  auto manager = std::make_unique<RecordingManager>();
  std::mutex mutex;
  std::condition_variable_any changed;
  size_t adds = 0;
  manager->on_add = [&](const S3Object&) {
    std::lock_guard lock(mutex);
    ++adds;
    changed.notify_all();
  };
  size_t served = 0;
  listing->before_page = [&](const std::string&, std::stop_token stop) {
    std::unique_lock lock(mutex);
    changed.wait(lock, stop, [&] { return adds > served; });  // the bucket's record, then each key
    ++served;
  };
  auto& calls = *manager;
  SearchManagerHolder holder(std::move(manager));
  IndexingJob job(listing, {.progress_interval = {}});
  RunWatch run;
  ASSERT_TRUE(job.start(holder, "default", run.on_progress(), run.on_done()));
  ASSERT_FALSE(run.done.get_future().get());
  const auto all = batches(calls.calls());
  EXPECT_EQ(all.size(), 21u);
  for (const auto& batch : all) EXPECT_EQ(batch.size(), 1u);
}

// Records that arrive while a commit runs go into the next one, up to
// `commit_records` each: a burst is a few commits, not one per record.
TEST(IndexingCommits, ABurstBecomesFewCommits) {
  auto listing = std::make_shared<FakeListing>();
  listing->content = {{"b", keys("k", 5000)}};
  auto manager = std::make_unique<RecordingManager>();
  bool first = true;
  // The first commit lasts until the whole bucket is listed and queued.
  manager->on_add = [&](const S3Object&) {
    if (!first) return;
    first = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (listing->listed < 5000 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last page goes into the queue
  };
  auto& calls = *manager;
  SearchManagerHolder holder(std::move(manager));
  IndexingJob job(listing, {.queue_capacity = 10'000, .commit_records = 1000});
  RunWatch run;
  ASSERT_TRUE(job.start(holder, "default", run.on_progress(), run.on_done()));
  ASSERT_FALSE(run.done.get_future().get());
  const auto all = batches(calls.calls());
  EXPECT_EQ(added(calls.calls()).size(), 5001u);
  EXPECT_LE(all.size(), 7u);
  for (const auto& batch : all) EXPECT_LE(batch.size(), 1000u);
}

// A page's records are searchable while the listing is still going on: the
// next page is held until a search (the real search manager) finds them.
TEST(IndexingCommits, APageIsSearchableBeforeTheListingGoesOn) {
  const auto parent = std::filesystem::temp_directory_path() / ("indexing-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(parent);
  auto manager = intialize_in(parent);
  ASSERT_TRUE(manager.has_value());
  SearchManagerHolder holder(std::move(*manager));
  auto listing = std::make_shared<FakeListing>();
  listing->content = {{"reports", {"q1/alpha.pdf", "q1/beta.pdf", "q2/gamma.pdf", "q2/delta.pdf"}}};
  listing->page_size = 2;
  listing->concurrency = 1;
  std::atomic<bool> found = false;
  std::atomic<int> pages = 0;
  listing->before_page = [&](const std::string&, std::stop_token stop) {
    if (pages++ == 0) return;
    while (!found && !stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  IndexingJob job(listing);
  RunWatch run;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(job.start(holder, "default", run.on_progress(), run.on_done()));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!found && std::chrono::steady_clock::now() < until) {
    auto hits = holder.lock()->search_regexmatch("beta");
    found = hits && !hits->empty();
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(found);
  found = true;
  ASSERT_FALSE(run.done.get_future().get());
  (void)::testing::internal::GetCapturedStdout();
  auto hits = holder.lock()->search_regexmatch("delta");
  ASSERT_TRUE(hits.has_value());
  EXPECT_EQ(hits->size(), 1u);
  holder.close();
  std::filesystem::remove_all(parent);
}

TEST(IndexingJob, ProgressIsThrottledAndAlwaysEndsWithTheTotals) {
  auto listing = std::make_shared<FakeListing>();
  listing->content = {{"a", keys("k", 400)}, {"b", keys("m", 400)}};
  listing->page_size = 10;
  auto manager = std::make_unique<RecordingManager>();
  manager->on_add = [](const S3Object&) { std::this_thread::sleep_for(std::chrono::microseconds(2500)); };
  SearchManagerHolder holder(std::move(manager));
  IndexingJob job(listing, {.queue_capacity = 2000, .progress_interval = std::chrono::milliseconds(100)});
  RunWatch run;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(job.start(holder, "default", run.on_progress(), run.on_done()));
  run.done.get_future().get();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // At most one report per 100 ms, plus the last one.
  EXPECT_LE(run.progress.size(), static_cast<size_t>(seconds * 10) + 2) << seconds;
  EXPECT_GE(run.progress.size(), 2u);
  EXPECT_EQ(totals(run.progress.back()), (IndexingProgress{2, 2, 800, ""}));
  // Two seconds of adds at 400 a second: the pace is told once it shows.
  EXPECT_GT(run.progress.back().objects_per_s, 0u);
  for (size_t i = 1; i < run.progress.size(); ++i) {
    EXPECT_GE(run.progress[i].objects, run.progress[i - 1].objects);
  }
}

// Regression: a report the throttle held back went out only with the next
// one, so while the other buckets waited for a slow answer the page showed
// fewer objects than the index held.
TEST(IndexingJob, AReportHeldBackIsSentWhileTheRunWaits) {
  auto listing = std::make_shared<FakeListing>();
  listing->content = {{"a", keys("k", 3)}, {"slow", keys("s", 3)}};
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  listing->before_page = [&](const std::string& bucket, std::stop_token) {
    // "a" answers a moment after the buckets' own records are reported;
    // "slow" not before the test says so.
    if (bucket == "a") std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (bucket == "slow") answered.wait();
  };
  SearchManagerHolder holder(std::make_unique<RecordingManager>());
  IndexingJob job(listing, {.progress_interval = std::chrono::milliseconds(300)});
  RunWatch run;
  ASSERT_TRUE(job.start(holder, "default", run.on_progress(), run.on_done()));
  const auto reported_a = [&] {
    std::lock_guard lock(run.mutex);
    return !run.progress.empty() && run.progress.back().objects == 3;
  };
  for (int i = 0; i < 500 && !reported_a(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(reported_a()) << "the report of a's objects was held back while slow waited";
  answer.set_value();
  EXPECT_FALSE(run.done.get_future().get());
  EXPECT_EQ(totals(run.progress.back()), (IndexingProgress{2, 2, 6, ""}));
}

TEST(IndexingJob, FailedCommitsAreReportedOnceAndIndexingGoesOn) {
  auto listing = std::make_shared<FakeListing>();
  listing->content = {{"a", keys("k", 5)}};
  auto manager = std::make_unique<RecordingManager>();
  manager->fail_adds = true;
  auto& calls = *manager;
  SearchManagerHolder holder(std::move(manager));
  IndexingJob job(listing);
  RunWatch run;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(job.start(holder, "default", run.on_progress(), run.on_done()));
  run.done.get_future().get();
  std::istringstream out(::testing::internal::GetCapturedStdout());
  std::vector<std::string> failures;
  for (std::string line; std::getline(out, line);) {
    if (!line.starts_with("Indexing: ")) failures.push_back(line);
  }
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_THAT(failures[0], ::testing::StartsWith("Failed to commit "));
  EXPECT_THAT(failures[0], ::testing::EndsWith(": SystemError(\"disk full\")"));
  EXPECT_EQ(failures[1], "Failed to commit 6 records in all");
  EXPECT_EQ(added(calls.calls()).size(), 6u);  // all six records were tried
  EXPECT_EQ(totals(run.progress.back()), (IndexingProgress{1, 1, 5, ""}));
  EXPECT_EQ(run.outcome.commit_error, failures[0] + " (6 records failed in all)");
  EXPECT_TRUE(run.outcome.finished_at.has_value());
}

S3Error denied(int page) {
  S3Error error = S3Error::service(403, "AccessDenied", "Access Denied");
  error.page = page;
  return error;
}

// The bucket list refused: nothing is deleted or added (the previous index
// stays as it was and searchable), and the outcome says why, with no time of
// indexing.
TEST(IndexingOutcome, AFailedBucketListLeavesTheIndexAlone) {
  auto listing = std::make_shared<FakeListing>();
  listing->content = {{"a", keys("k", 3)}};
  listing->list_error = S3Error::service(403, "InvalidAccessKeyId", "The AWS Access Key Id does not exist.");
  auto manager = std::make_unique<RecordingManager>();
  auto& calls = *manager;
  SearchManagerHolder holder(std::move(manager));
  IndexingJob job(listing);
  RunWatch run;
  ASSERT_TRUE(job.start(holder, "default", run.on_progress(), run.on_done()));
  ASSERT_FALSE(run.done.get_future().get());
  EXPECT_TRUE(calls.calls().empty());
  EXPECT_EQ(run.outcome,
            (IndexingOutcome{std::nullopt, 0, {}, "InvalidAccessKeyId: The AWS Access Key Id does not exist.", ""}));
  EXPECT_EQ(to_json_text(run.outcome),
            R"({"finished_at":null,"buckets_total":0,"buckets_failed":[],)"
            R"("list_error":"InvalidAccessKeyId: The AWS Access Key Id does not exist.","commit_error":""})");
}

// Buckets refused on their first or a later page are named with that page;
// what was listed before the failure and every other bucket are indexed.
TEST(IndexingOutcome, BucketsWhoseListingFailedAreNamedWithThePage) {
  auto listing = std::make_shared<FakeListing>();
  listing->page_size = 2;
  listing->concurrency = 1;  // one range per bucket: its pages are the bucket's (buckets still take turns)
  listing->content = {{"acme-logs", keys("l", 5)}, {"open", keys("o", 3)}, {"secret", keys("s", 4)}};
  listing->failing = {{"acme-logs", denied(2)}, {"secret", denied(1)}};
  auto manager = std::make_unique<RecordingManager>();
  auto& calls = *manager;
  SearchManagerHolder holder(std::move(manager));
  IndexingJob job(listing, {.queue_capacity = 3, .progress_interval = std::chrono::milliseconds(0)});
  RunWatch run;
  ASSERT_TRUE(job.start(holder, "default", run.on_progress(), run.on_done()));
  ASSERT_FALSE(run.done.get_future().get());
  auto names = added(calls.calls());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"acme-logs", "l0", "l1", "o0", "o1", "o2", "open", "secret"}));
  EXPECT_EQ(run.outcome.buckets_total, 3u);
  EXPECT_EQ(run.outcome.buckets_failed, (std::vector<BucketFailure>{{"acme-logs", 2, "AccessDenied: Access Denied"},
                                                                    {"secret", 1, "AccessDenied: Access Denied"}}));
  EXPECT_EQ(run.outcome.list_error, "");
  ASSERT_TRUE(run.outcome.finished_at.has_value());
  const std::string json = to_json_text(run.outcome);
  EXPECT_THAT(json, ::testing::HasSubstr(
                        R"("buckets_total":3,"buckets_failed":[{"bucket":"acme-logs","page":2,"reason":"AccessDenied: )"
                        R"(Access Denied"},{"bucket":"secret","page":1,"reason":"AccessDenied: Access Denied"}],)"
                        R"("list_error":"","commit_error":""})"));
  EXPECT_EQ(totals(run.progress.back()), (IndexingProgress{3, 3, 5, ""}));
}

// Searches that reach a holder closed at the end of the program, and a run
// that does, are refused without touching the gone search manager.
TEST(SearchManagerHolder, AClosedHolderGivesEmptyGuards) {
  SearchManagerHolder holder(std::make_unique<RecordingManager>());
  EXPECT_TRUE(static_cast<bool>(holder.lock()));
  holder.close();
  holder.close();  // idempotent
  auto guard = holder.lock();
  EXPECT_FALSE(static_cast<bool>(guard));
}

TEST(SearchManagerHolderDeathTest, UsingTheManagerOfAClosedHolderStops) {
  SearchManagerHolder holder(std::make_unique<RecordingManager>());
  holder.close();
  EXPECT_DEATH((void)holder.lock()->search_regexmatch("x"), "used the search manager of a closed SearchManagerHolder");
}

TEST(IndexingJob, StopEndsListingAndIndexingAndRefusesLaterRuns) {
  auto listing = std::make_shared<FakeListing>();
  listing->content = {{"a", keys("k", 100000)}, {"b", keys("m", 10)}};
  listing->page_size = 100;
  listing->concurrency = 4;
  std::promise<void> reached;
  auto manager = std::make_unique<RecordingManager>();
  manager->on_add = [&](const S3Object& record) {
    if (record.name == "k100") reached.set_value();
  };
  auto& calls = *manager;
  SearchManagerHolder holder(std::move(manager));
  IndexingJob job(listing, {.queue_capacity = 50});
  RunWatch run;
  ASSERT_TRUE(job.start(holder, "default", run.on_progress(), run.on_done()));
  reached.get_future().wait();
  job.stop();
  EXPECT_FALSE(job.running());
  auto done = run.done.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(done.get());
  // The listing stopped within the queue and a page per stream or so of
  // where indexing stopped (which depends on how soon this thread got to
  // stop() after k100).
  const size_t objects = added(calls.calls()).size();
  EXPECT_LE(listing->listed.load(), objects + 50 + 4 * 100 + 100);
  EXPECT_FALSE(job.start(holder, "default", nullptr, nullptr));
  job.stop();  // idempotent
}

InventoryLookup report_of(std::string date, bool stale = false) {
  return InventoryLookup{InventoryReportInfo{std::move(date), stale}, ""};
}

struct RunResult {
  std::vector<std::string> calls;
  std::vector<IndexingProgress> progress;
  IndexingOutcome outcome;
};

// One stream: buckets in turn, so that the order of records is known.
RunResult run_over(std::shared_ptr<FakeListing> listing,
                   IndexingOptions options = {.queue_capacity = 3, .progress_interval = {}, .concurrency = 1}) {
  auto manager = std::make_unique<RecordingManager>();
  auto& calls = *manager;
  SearchManagerHolder holder(std::move(manager));
  IndexingJob job(listing, options);
  RunWatch run;
  EXPECT_TRUE(job.start(holder, "default", run.on_progress(), run.on_done()));
  EXPECT_FALSE(run.done.get_future().get());
  return {calls.calls(), run.progress, run.outcome};
}

// The commits holding any of `names`, each reduced to those.
std::vector<std::vector<std::string>> batches_of(const std::vector<std::string>& calls,
                                                 const std::set<std::string>& names) {
  std::vector<std::vector<std::string>> out;
  for (const auto& batch : batches(calls)) {
    std::vector<std::string> kept;
    for (const auto& name : batch) {
      if (names.contains(name)) kept.push_back(name);
    }
    if (!kept.empty()) out.push_back(std::move(kept));
  }
  return out;
}

// A bucket with a report is read from it in batches of one commit each (a
// report file, or `inventory_batch` records, whichever ends first); a bucket
// without one is listed, in the same run.
TEST(IndexingInventory, ReportsAreAddedInBatchesAndOtherBucketsListed) {
  auto listing = std::make_shared<FakeListing>();
  listing->content = {{"huge", {}}, {"small", {"s0", "s1"}}};
  listing->reports["huge"] = {report_of("2026-12-15"), {{"a", "b", "c", "d", "e"}, {"f"}}, 2, {}, {}};
  IndexingOptions options{.queue_capacity = 2, .progress_interval = {}, .concurrency = 1, .inventory_batch = 2};
  const RunResult run = run_over(listing, options);
  EXPECT_EQ(added(run.calls), (std::vector<std::string>{"huge", "a", "b", "c", "d", "e", "f", "small", "s0", "s1"}));
  EXPECT_EQ(batches_of(run.calls, {"a", "b", "c", "d", "e", "f"}),
            (std::vector<std::vector<std::string>>{{"a", "b"}, {"c", "d"}, {"e"}, {"f"}}));
  EXPECT_EQ(run.outcome.inventory, (std::vector<InventoryRead>{{"huge", "2026-12-15", false, 6, 2}}));
  EXPECT_TRUE(run.outcome.inventory_notes.empty());
  // The report's date goes with the bucket read from it, and with no other.
  bool dated = false;
  for (const auto& progress : run.progress) {
    if (progress.bucket == "huge" && progress.objects > 0) {
      EXPECT_EQ(progress.inventory_date, "2026-12-15");
      dated = true;
    }
    if (progress.bucket == "small") {
      EXPECT_EQ(progress.inventory_date, std::nullopt);
    }
  }
  EXPECT_TRUE(dated);
  EXPECT_EQ(totals(run.progress.back()), (IndexingProgress{2, 2, 8, ""}));
  EXPECT_EQ(to_json_text(IndexingProgress{0, 2, 4, "huge", "2026-12-15"}),
            R"({"buckets_done":0,"buckets_total":2,"objects":4,"bucket":"huge","objects_per_s":0,)"
            R"("inventory_date":"2026-12-15"})");
  EXPECT_THAT(to_json_text(run.outcome),
              ::testing::EndsWith(R"("list_error":"","commit_error":"","inventory":[{"bucket":"huge",)"
                                  R"("date":"2026-12-15","stale":false,"objects":6,"skipped_rows":2}]})"));
}

// What goes wrong with a report is one note; the bucket is listed instead
// unless rows of the report were already added (listing would add them twice).
TEST(IndexingInventory, AReportThatCannotBeUsedIsANoteAndTheBucketIsListed) {
  struct Case {
    const char* name;
    FakeListing::Report report;
    std::vector<std::string> added;  // after the bucket "b"
    std::vector<InventoryRead> read;
    std::string note;
  };
  const std::vector<Case> cases = {
      {"another format",
       {{std::nullopt, "the report is ORC; only CSV reports are read"}, {}, 0, {}, {}},
       {"l0", "l1"},
       {},
       "the report is ORC; only CSV reports are read; the bucket is listed instead"},
      {"a checksum that does not match",
       {report_of("2026-12-01"), {{"r0", "r1"}}, 0, "data/1.csv.gz: MD5 does not match", 0},
       {"l0", "l1"},
       {},
       "data/1.csv.gz: MD5 does not match; the bucket is listed instead"},
      {"a read that fails after rows were added",
       {report_of("2026-12-01", true), {{"r0", "r1"}, {"r2"}}, 0, "data/2.csv.gz: truncated", 2},
       {"r0", "r1"},
       {{"b", "2026-12-01", true, 2, 0}},
       "data/2.csv.gz: truncated; the 2 objects read before it are indexed"},
      {"a reader that ends early with its stats",
       {report_of("2026-12-01"), {{"r0"}}, 1, "spool file lost", {}, true},
       {"r0"},
       {{"b", "2026-12-01", false, 1, 1}},
       "spool file lost; the 1 objects read before it are indexed"},
      {"no report at all", {InventoryLookup{}, {}, 0, {}, {}}, {"l0", "l1"}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto listing = std::make_shared<FakeListing>();
    listing->content = {{"b", {"l0", "l1"}}};
    listing->reports["b"] = c.report;
    const RunResult run = run_over(listing);
    std::vector<std::string> expected = {"b"};
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    ASSERT_FALSE(run.calls.empty());
    EXPECT_EQ(run.calls.front(), "delete");
    EXPECT_EQ(added(run.calls), expected);
    EXPECT_EQ(run.outcome.inventory, c.read);
    if (c.note.empty()) {
      EXPECT_TRUE(run.outcome.inventory_notes.empty());
      EXPECT_EQ(to_json_text(run.outcome).find("inventory"), std::string::npos);
    } else {
      EXPECT_EQ(run.outcome.inventory_notes, (std::vector<InventoryNote>{{"b", c.note}}));
    }
    // A bucket listed after its report fell back shows no report date at the end.
    EXPECT_EQ(run.progress.back().inventory_date, c.read.empty() ? std::nullopt : std::optional(c.read[0].date));
  }
}

// A stale report that is used says its age among the outcome's notes, not
// only on the plain line; one that falls back to listing says only why.
TEST(IndexingInventory, AStaleReportThatIsUsedIsANote) {
  const std::string age = "inventory report of 2026-12-01 is 330 hours old, more than the 48 allowed";
  InventoryLookup stale{InventoryReportInfo{"2026-12-01", true, age}, ""};
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the read fails" : "the read ends well");
    auto listing = std::make_shared<FakeListing>();
    listing->content = {{"b", {"l0"}}};
    listing->reports["b"] = {stale,
                             {{"r0"}},
                             0,
                             fails ? std::optional<std::string>("MD5 does not match") : std::nullopt,
                             fails ? std::optional<uint64_t>(0) : std::nullopt};
    const RunResult run = run_over(listing);
    const std::vector<InventoryNote> notes =
        fails ? std::vector<InventoryNote>{{"b", "MD5 does not match; the bucket is listed instead"}}
              : std::vector<InventoryNote>{{"b", age}};
    EXPECT_EQ(run.outcome.inventory_notes, notes);
  }
}

// Settings that cannot be read are said once; no report is looked for and
// every bucket is listed.
TEST(IndexingInventory, UnreadableSettingsListEveryBucket) {
  auto listing = std::make_shared<FakeListing>();
  listing->content = {{"a", {"a0"}}, {"b", {"b0"}}};
  listing->reports["a"] = {report_of("2026-12-15"), {{"r0"}}, 0, {}, {}};
  listing->settings_error = "inventory.json line 3: not JSON";
  const RunResult run = run_over(listing);
  EXPECT_EQ(added(run.calls), (std::vector<std::string>{"a", "a0", "b", "b0"}));
  EXPECT_EQ(listing->lookups.load(), 0);
  EXPECT_EQ(run.outcome.inventory_notes,
            (std::vector<InventoryNote>{{"", "inventory.json line 3: not JSON; every bucket is listed"}}));
  EXPECT_THAT(to_json_text(run.outcome),
              ::testing::EndsWith(R"("inventory_notes":[{"bucket":"","note":"inventory.json line 3: not JSON; )"
                                  R"(every bucket is listed"}]})"));
}

// A failing batch commit counts each of its records once.
TEST(IndexingInventory, AFailedBatchCountsItsRecords) {
  auto listing = std::make_shared<FakeListing>();
  listing->content = {{"b", {}}};
  listing->reports["b"] = {report_of("2026-12-15"), {{"r0", "r1", "r2"}}, 0, {}, {}};
  auto manager = std::make_unique<RecordingManager>();
  manager->fail_adds = true;
  SearchManagerHolder holder(std::move(manager));
  IndexingJob job(listing);
  RunWatch run;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(job.start(holder, "default", run.on_progress(), run.on_done()));
  run.done.get_future().get();
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(run.outcome.commit_error, "Failed to commit b: SystemError(\"disk full\") (4 records failed in all)");
}

TEST(BoundedQueue, KeepsOrderBlocksWhenFullAndReleasesBothSidesOnClose) {
  BoundedQueue<int> queue(2);
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(queue.push(i));
    queue.close();
  });
  for (int i = 0; i < 100; ++i) EXPECT_EQ(queue.pop(), i);
  EXPECT_EQ(queue.pop(), std::nullopt);
  producer.join();
  EXPECT_FALSE(queue.push(7));

  BoundedQueue<int> full(1);
  ASSERT_TRUE(full.push(1));
  std::thread blocked([&] { EXPECT_FALSE(full.push(2)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  full.abandon();
  blocked.join();
  EXPECT_EQ(full.pop(), std::nullopt);

  // Whatever waits, up to the bound, in order.
  BoundedQueue<int> many(10);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(many.push(i));
  EXPECT_EQ(many.pop_up_to(3), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(many.pop_up_to(3), (std::vector<int>{3, 4}));
  many.close();
  EXPECT_TRUE(many.pop_up_to(3).empty());
}

}  // namespace
}  // namespace quarvix
