/*
 * Runs a pool of worker threads over one shared deque of tasks, each a bucket not yet started or
 * the next page of a key range. A worker takes the front task, works on a report or a page, pushes
 * the records to the output queue and puts what is left of the range at the back. One mutex guards
 * the deque, the counts of busy tasks and open ranges, and the collected results; it is not held
 * during a push, which may block. Workers leave when no task is queued or in progress, or on a
 * stop.
 */
#include "app/indexing/listing_streams.h"

#include <fmt/core.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quarvix {
namespace {

// Threads beyond this would wait on the service's throttling anyway; a
// profile's 1000 still runs, with this many.
constexpr size_t MAX_STREAM_THREADS = 100;
// Pages of one range at most: a billion keys, far beyond what can be indexed.
constexpr uint64_t MAX_PAGES_PER_RANGE = 1'000'000;

struct Task {
  size_t bucket = 0;
  // None: the bucket's start (its report looked for, then its first page).
  std::optional<RangeCursor> cursor;
};

// Keeps a result with its bucket's index, so that results collected in whatever order the workers
// finish can be sorted back into bucket order.
template <typename T>
struct Placed {
  size_t bucket;
  T value;
};

class Streams {
 public:
  Streams(Listing& listing, const std::string& profile, const std::vector<s3client::S3Object>& buckets,
          const StreamOptions& options, BoundedQueue<StreamItem>& out)
      : listing_(listing),
        profile_(profile),
        buckets_(buckets),
        options_(options),
        out_(out),
        open_ranges_(buckets.size(), 1),
        failed_(buckets.size(), false) {
    // One starting task per bucket, matching the 1 that open_ranges_ begins with for each.
    for (size_t i = 0; i < buckets.size(); ++i) tasks_.push_back(Task{i, std::nullopt});
  }

  StreamsSummary run(std::stop_token stop) {
    const auto prepared = listing_.prepare_inventory(profile_, stop);
    // Filed under index 0 before any worker runs, so the stable sort keeps it ahead of bucket 0's
    // own notes.
    if (!prepared) notes_.push_back({0, InventoryNote{"", prepared.error() + "; every bucket is listed"}});
    prepared_ = prepared.has_value();
    {
      // A concurrency of 250 gives 100 threads, and 0 still gives one through the max below.
      const size_t threads = std::min(options_.concurrency, buckets_.empty() ? size_t{1} : MAX_STREAM_THREADS);
      std::vector<std::jthread> workers;
      for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i) {
        // The workers watch the run's token, captured here, and not the jthread's own, so the join
        // at the end of the scope waits for the work to finish instead of cutting it short.
        workers.emplace_back([this, stop] {
          pthread_setname_np(pthread_self(), "s3-listing");
          work(stop);
        });
      }
    }  // joined
    StreamsSummary summary;
    auto in_bucket_order = [](auto& placed, auto& into) {
      std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.bucket < b.bucket; });
      for (auto& entry : placed) into.push_back(std::move(entry.value));
    };
    in_bucket_order(failures_, summary.failures);
    in_bucket_order(reports_, summary.reports);
    in_bucket_order(notes_, summary.notes);
    summary.requests = requests_;
    return summary;
  }

 private:
  void work(std::stop_token stop) {
    while (auto task = take(stop)) {
      if (!task->cursor) {
        start_bucket(task->bucket, stop);
      } else {
        list_page(task->bucket, std::move(*task->cursor), stop);
      }
      // Lowered only after the task has queued its follow-up work; otherwise a waiting worker
      // could see no task and nobody busy, and leave too early. The notification wakes the waiters
      // when this was the last one.
      std::lock_guard lock(mutex_);
      --busy_;
      changed_.notify_all();
    }
  }

  // The next task, or none once every stream has ended or the run stops.
  std::optional<Task> take(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // An empty deque alone is no reason to leave, since a busy worker may still add ranges. The
    // wait also returns on a stop, hence the second check below.
    changed_.wait(lock, stop, [&] { return !tasks_.empty() || busy_ == 0; });
    if (stop.stop_requested() || tasks_.empty()) return std::nullopt;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    ++busy_;
    return task;
  }

  bool hand_on(StreamItem item) { return out_.push(std::move(item)); }

  // One range of `bucket` has ended; the last one ends the bucket.
  void end_range(size_t bucket) {
    {
      // The lock ends before the push: holding it while the queue is full would block every other
      // worker. Only the call that brings the count to zero goes on, so a bucket gets one end
      // item.
      std::lock_guard lock(mutex_);
      if (--open_ranges_[bucket] > 0) return;
    }
    (void)hand_on(StreamItem{StreamItem::Kind::bucket_end, bucket, {}, std::nullopt});
  }

  void fail(size_t bucket, uint64_t page, std::string reason) {
    std::lock_guard lock(mutex_);
    if (failed_[bucket]) return;  // its first failure names it
    failed_[bucket] = true;
    failures_.push_back({bucket, BucketFailure{buckets_[bucket].name, page, std::move(reason)}});
  }

  void start_bucket(size_t bucket, std::stop_token stop) {
    if (!hand_on(StreamItem{StreamItem::Kind::bucket_start, bucket, buckets_[bucket], std::nullopt})) return;
    // False covers both a report that was read and a stop; only the former ends the bucket.
    if (prepared_ && !read_report(bucket, stop)) {
      if (!stop.stop_requested()) end_range(bucket);
      return;
    }
    if (stop.stop_requested()) return;
    // The first page is asked for in the same turn, on the range already counted in open_ranges_.
    list_page(bucket, RangeCursor{KeyRange{"", std::nullopt}, std::nullopt, "", 0}, stop);
  }

  // Reads `bucket` from its report if it has one; true when it is to be
  // listed after all.
  bool read_report(size_t bucket, std::stop_token stop) {
    const std::string& name = buckets_[bucket].name;
    InventoryLookup lookup = listing_.inventory(name, profile_, stop);
    if (stop.stop_requested()) return false;
    if (!lookup.report) {
      if (!lookup.unusable.empty()) note(bucket, lookup.unusable + "; the bucket is listed instead");
      return true;
    }
    if (!hand_on(StreamItem{StreamItem::Kind::report_start, bucket, {}, lookup.report})) return false;
    // Tells a read that failed before any row, after which listing is still possible, from one
    // that failed midway.
    uint64_t handed = 0;
    auto read = listing_.read_inventory(
        name, profile_, stop,
        [&](s3client::S3Object&& object) {
          ++handed;
          (void)hand_on(StreamItem{StreamItem::Kind::report_record, bucket, std::move(object), std::nullopt});
        },
        [&] {
          (void)hand_on(StreamItem{StreamItem::Kind::file_end, bucket, {}, std::nullopt});
        });
    if (stop.stop_requested()) return false;
    std::unique_lock lock(mutex_);
    if (read) {
      reports_.push_back(
          {bucket, InventoryRead{name, lookup.report->date, lookup.report->stale, read->rows, read->skipped_rows}});
      if (!read->failure.empty()) {
        notes_.push_back({bucket, InventoryNote{name, fmt::format("{}; the {} objects read before it are indexed",
                                                                  read->failure, read->rows)}});
      }
      return false;
    }
    if (handed > 0) {
      // Listing now would add these records a second time.
      notes_.push_back({bucket, InventoryNote{name, fmt::format("{}; the {} objects read before it are indexed",
                                                                read.error(), handed)}});
      reports_.push_back({bucket, InventoryRead{name, lookup.report->date, lookup.report->stale, handed, 0}});
      return false;
    }
    notes_.push_back({bucket, InventoryNote{name, read.error() + "; the bucket is listed instead"}});
    // Released by hand because the push below may wait for room in the queue.
    lock.unlock();
    // Said before its listed records: they are not from the report.
    (void)out_.push(StreamItem{StreamItem::Kind::report_start, bucket, {}, std::nullopt});
    return true;
  }

  void note(size_t bucket, std::string text) {
    std::lock_guard lock(mutex_);
    notes_.push_back({bucket, InventoryNote{buckets_[bucket].name, std::move(text)}});
  }

  // Takes a range one page further: asks for the page, hands on its keys, then queues the
  // remainder or ends the range. On a stop it returns without ending the range, so no end item
  // follows.
  void list_page(size_t bucket, RangeCursor cursor, std::stop_token stop) {
    size_t wanted = 0;
    // Checked before each request, so the other ranges of a failed bucket end at their next turn
    // without asking for a page.
    if (bucket_failed(bucket)) {
      end_range(bucket);
      return;
    }
    const PageQuery query = next_query(cursor, options_.page_keys);
    // Counted before the request, so a failure on the very first page is reported as page 1.
    ++cursor.pages;
    {
      std::lock_guard lock(mutex_);
      ++requests_;
    }
    auto page = listing_.page(buckets_[bucket].name, profile_, query, stop);
    if (stop.stop_requested()) return;
    if (!page) {
      fail(bucket, cursor.pages, page.error().reason());
      end_range(bucket);
      return;
    }
    {
      // Splits only while streams would otherwise wait for work.
      std::lock_guard lock(mutex_);
      // busy_ includes this task. With a concurrency of 10, 3 tasks queued and 2 busy, pending is
      // 5 and up to 5 more ranges are wanted; with 12 pending, none.
      const size_t pending = tasks_.size() + busy_;
      wanted = pending < options_.concurrency ? options_.concurrency - pending : 0;
    }
    // Saved because the cursor is moved from on the next line.
    const uint64_t pages = cursor.pages;
    RangeStep step = advance(std::move(cursor), std::move(*page), wanted);
    // Handed on before the remainder is queued, so no other worker can push later keys of this
    // range first, and before the failure check, so the keys of a last page still count.
    for (auto& object : step.kept) {
      if (!hand_on(StreamItem{StreamItem::Kind::record, bucket, std::move(object), std::nullopt})) return;
    }
    if (step.stalled || (step.next && pages >= MAX_PAGES_PER_RANGE)) {
      fail(bucket, pages,
           step.stalled ? "a truncated page with no key and no continuation token; the bucket is listed in part"
                        : fmt::format("the listing did not end after {} pages; the bucket is listed in part", pages));
      end_range(bucket);
      return;
    }
    if (!step.next) {
      end_range(bucket);
      return;
    }
    // The remainder keeps this range's place in open_ranges_, and each new range is counted under
    // the same lock that queues it, so the count cannot reach zero while one of them is waiting.
    std::lock_guard lock(mutex_);
    tasks_.push_back(Task{bucket, std::move(step.next)});
    for (auto& spawned : step.spawned) {
      ++open_ranges_[bucket];
      tasks_.push_back(Task{bucket, std::move(spawned)});
    }
    changed_.notify_all();
  }

  bool bucket_failed(size_t bucket) {
    std::lock_guard lock(mutex_);
    return failed_[bucket];
  }

  // The references must outlive the run; only the options are copied.
  Listing& listing_;
  const std::string& profile_;
  const std::vector<s3client::S3Object>& buckets_;
  const StreamOptions options_;
  BoundedQueue<StreamItem>& out_;
  bool prepared_ = false;  // written before the workers start

  // Guards everything below.
  std::mutex mutex_;
  // The _any variant is needed for the wait that takes a stop token.
  std::condition_variable_any changed_;
  std::deque<Task> tasks_;
  size_t busy_ = 0;                  // tasks being worked on
  std::vector<size_t> open_ranges_;  // per bucket: ranges not ended yet
  // vector<bool> packs its flags into shared words, so even different buckets' flags need the
  // mutex.
  std::vector<bool> failed_;
  std::vector<Placed<BucketFailure>> failures_;
  std::vector<Placed<InventoryRead>> reports_;
  std::vector<Placed<InventoryNote>> notes_;
  uint64_t requests_ = 0;
};

}  // namespace

// Bounds the profile's value: 0 becomes 1 and 5000 becomes 1000. The thread limit is applied
// separately, in run().
size_t concurrency_for(Listing& listing, const std::string& profile, std::stop_token stop) {
  return std::clamp<size_t>(
      listing.max_concurrent_requests(profile, std::move(stop)).value_or(DEFAULT_CONCURRENT_REQUESTS), 1, 1000);
}

StreamsSummary run_streams(Listing& listing, const std::string& profile, const std::vector<s3client::S3Object>& buckets,
                           const StreamOptions& options, BoundedQueue<StreamItem>& out, std::stop_token stop) {
  Streams streams(listing, profile, buckets, options, out);
  return streams.run(std::move(stop));
}

ListingOnly list_only(Listing& listing, const std::string& profile, std::optional<size_t> concurrency,
                      std::stop_token stop) {
  ListingOnly result;
  auto buckets = listing.buckets(profile, stop);
  if (!buckets) {
    result.list_error = buckets.error().reason();
    return result;
  }
  result.buckets = buckets->size();
  StreamOptions options;
  options.concurrency = concurrency.value_or(concurrency_for(listing, profile, stop));
  BoundedQueue<StreamItem> queue(10'000);
  // Must be running before the streams start, or they would block for good once the queue is full.
  // It alone writes result.objects until it is joined.
  std::jthread counter([&] {
    while (auto item = queue.pop()) {
      const auto kind = item->kind;
      if (kind == StreamItem::Kind::record || kind == StreamItem::Kind::report_record) ++result.objects;
    }
  });
  result.summary = run_streams(listing, profile, *buckets, options, queue, stop);
  // run_streams leaves the queue open, so it is closed before the join; without that the counter
  // would wait in pop() forever.
  queue.close();
  counter.join();
  return result;
}

}  // namespace quarvix
