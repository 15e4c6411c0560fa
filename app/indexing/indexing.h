// The indexing run behind `index_data`: on a thread of its own, it empties the
// index, lists every bucket of the profile and every object of each bucket,
// and adds the records through the SearchManagerHolder, one locked call per
// commit, so that searches keep being answered and see what is committed so
// far. The S3 lock is never held while S3 is asked.
//
// Listing runs on streams of its own (listing_streams.h): several buckets,
// and key ranges of a large bucket, side by side, at most the profile's
// `max_concurrent_requests` requests at once; it runs ahead of indexing by a
// bounded number of records. Records of different buckets interleave; each
// bucket's own record is added before or with its objects.
//
// Commits are grouped by what is waiting: indexing takes every record already
// in the queue, up to `commit_records`, and adds them with one commit. A
// trickle (records slower than a commit) still gets one commit per record;
// under load a commit covers what arrived while the previous one ran, so
// indexing keeps the listing's pace and a record is searchable about one
// commit after its page arrived.
//
// The bucket list is asked for before the index is emptied: when it fails,
// nothing is deleted and the previous run's entries stay searchable. A
// bucket whose listing fails keeps what was listed before the failure, and
// the other buckets go on.
//
// A bucket with an S3 Inventory report is read from the report instead of
// being listed: its rows come in the same records, and are added in batches
// of one commit each (per report file, or per `inventory_batch` records,
// whichever comes first). A report that cannot be used (missing, another
// format, a checksum that does not match) is one note in the outcome, and the
// bucket is listed instead; the reader checks every file before handing on a
// row, so a fallback never adds a record twice. A read that fails after rows
// were handed on keeps them (as a failed listing keeps its earlier pages) and
// says so.
//
// Progress goes to a callback at most once per `progress_interval` and once
// at the end, as {"buckets_done":N,"buckets_total":M,"objects":K,"bucket":"name",
// "objects_per_s":R}, with "inventory_date":"YYYY-MM-DD" while the bucket is
// read from a report. What failed goes with the end of the run (IndexingOutcome).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/indexing/listing.h"
#include "app/indexing/listing_streams.h"
#include "app/s3client/s3_error.h"
#include "app/s3client/s3_object.h"
#include "app/search_manager_holder.h"

namespace quarvix {

struct IndexingProgress {
  uint64_t buckets_done = 0;  // buckets whose objects are all added
  uint64_t buckets_total = 0;
  uint64_t objects = 0;  // objects added so far
  std::string bucket;    // the bucket indexed most recently
  // The date of the report `bucket` is read from; none while it is listed.
  std::optional<std::string> inventory_date = std::nullopt;
  uint64_t objects_per_s = 0;  // objects added per second over the last few seconds
  bool operator==(const IndexingProgress&) const = default;
};

// {"buckets_done":N,"buckets_total":M,"objects":K,"bucket":"name","objects_per_s":R},
// with "inventory_date":"YYYY-MM-DD" after it while the bucket comes from a report
std::string to_json_text(const IndexingProgress& progress);

// What a run that ended (was not stopped) did not manage.
struct IndexingOutcome {
  // When the index was refilled (Unix seconds); none when the bucket list
  // failed and the previous index was kept as it was.
  std::optional<int64_t> finished_at;
  uint64_t buckets_total = 0;
  std::vector<BucketFailure> buckets_failed;
  std::string list_error;                     // why the bucket list failed; empty when it did not
  std::string commit_error;                   // the first failed commit, and how many failed; empty when none did
  std::vector<InventoryRead> inventory = {};  // in bucket order
  std::vector<InventoryNote> inventory_notes = {};
  bool operator==(const IndexingOutcome&) const = default;
};

// {"finished_at":<s or null>,"buckets_total":M,"buckets_failed":[{"bucket":"b","page":2,
// "reason":"AccessDenied: ..."}],"list_error":"...","commit_error":"..."}, then, each
// only when not empty, "inventory":[{"bucket":"b","date":"2026-12-15","stale":false,
// "objects":K,"skipped_rows":S}] and "inventory_notes":[{"bucket":"b","note":"..."}]
std::string to_json_text(const IndexingOutcome& outcome);

struct IndexingOptions {
  // Records the listing may run ahead of indexing (beyond the pages in the
  // streams' hands): ten listing pages, so that every stream can hand on
  // its page while a commit runs.
  size_t queue_capacity = 10'000;
  // Listed records committed at once at most: a commit of this many takes
  // a few milliseconds (docs/indexing.md), which is what a search may wait.
  size_t commit_records = 1000;
  std::chrono::milliseconds progress_interval{100};
  // Requests in flight at once; none: the profile's setting, else
  // DEFAULT_CONCURRENT_REQUESTS.
  std::optional<size_t> concurrency = std::nullopt;
  // Records from a report committed at once at most (a report file ends a
  // batch too): large enough that commits do not limit the pace, small
  // enough that searches see a large bucket grow.
  size_t inventory_batch = 50'000;
  int page_keys = 0;  // keys per page asked for; 0: the service's
};

class IndexingJob {
 public:
  using ProgressFn = std::function<void(const IndexingProgress&)>;
  // Called on the run's thread when it ends; `stopped` when stop() ended it
  // (the outcome then tells nothing).
  using DoneFn = std::function<void(bool stopped, const IndexingOutcome& outcome)>;

  explicit IndexingJob(std::shared_ptr<Listing> listing, IndexingOptions options = {});
  // Stops a run in progress and waits for it.
  ~IndexingJob();
  IndexingJob(const IndexingJob&) = delete;
  IndexingJob& operator=(const IndexingJob&) = delete;

  // Starts a run over `profile` unless one is in progress (then false and
  // nothing happens). `holder` must outlive the run.
  bool start(SearchManagerHolder& holder, std::string profile, ProgressFn progress, DoneFn done);

  // Stops the run in progress, if any (no further page is asked for and no
  // further record added), waits for its threads to end, and refuses later
  // runs: for the end of the program. Idempotent.
  void stop();

  bool running() const;

 private:
  // True when stop() ended it early.
  bool run(std::stop_token stop, SearchManagerHolder& holder, const std::string& profile, const ProgressFn& progress,
           IndexingOutcome& outcome);

  std::shared_ptr<Listing> listing_;
  IndexingOptions options_;
  // Guards `thread_`, `running_` and `stopped_`.
  mutable std::mutex mutex_;
  std::jthread thread_;
  bool running_ = false;
  bool stopped_ = false;  // stop() was called: no further run starts
};

}  // namespace quarvix
