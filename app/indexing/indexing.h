// The indexing run behind `index_data`: on a thread of its own, it empties the
// index, lists every bucket of the profile and every object of each bucket,
// and adds each record through the SearchManagerHolder, one locked call per
// record, so that searches keep being answered and see what is committed so
// far. The S3 lock is never held while S3 is asked.
//
// Listing runs ahead of indexing on a second thread, by at most a bounded
// number of records, so that the next page is fetched while the current one
// is indexed; records are added in listing order: each bucket, then its
// objects, bucket after bucket.
//
// The bucket list is asked for before the index is emptied: when it fails,
// nothing is deleted and the previous run's entries stay searchable. A
// bucket whose listing fails keeps what was listed before the failure, and
// the next bucket follows.
//
// A bucket with an S3 Inventory report is read from the report instead of
// being listed: its rows come in the same records, and are added in batches
// of one commit each (per report file, or per `inventory_batch` records,
// whichever comes first), since a commit per record is what limits a
// listing's pace and a report holds every object at once. A report that
// cannot be used (missing, another format, a checksum that does not match)
// is one note in the outcome, and the bucket is listed instead; the reader
// checks every file before handing on a row, so a fallback never adds a
// record twice. A read that fails after rows were handed on keeps them (as a
// failed listing keeps its earlier pages) and says so.
//
// Progress goes to a callback at most once per `progress_interval` and once
// at the end, as {"buckets_done":N,"buckets_total":M,"objects":K,"bucket":"name"},
// with "inventory_date":"YYYY-MM-DD" while the bucket is read from a report.
// What failed goes with the end of the run (IndexingOutcome).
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

#include "app/s3client/s3_error.h"
#include "app/s3client/s3_object.h"
#include "app/search_manager_holder.h"

namespace quarvix {

namespace s3client {
class S3Session;
class Environment;
}  // namespace s3client

// A bucket's newest usable inventory report, as a run shows it.
struct InventoryReportInfo {
  std::string date;    // "2026-12-15": the day the report was written
  bool stale = false;  // older than the age the settings allow; still read
  bool operator==(const InventoryReportInfo&) const = default;
};

// What a bucket's inventory lookup found: a report, or why none can be used
// (empty when the bucket simply has none: it is listed without a note).
struct InventoryLookup {
  std::optional<InventoryReportInfo> report;
  std::string unusable;
};

struct InventoryReadStats {
  uint64_t rows = 0;          // records handed on
  uint64_t skipped_rows = 0;  // malformed rows, skipped
  uint64_t files = 0;         // report files read
  // Why reading stopped after rows were handed on (those rows stand); empty
  // when the whole report was read.
  std::string failure = {};
};

// What the run lists; the S3 client in the program, a fake in tests.
class Listing {
 public:
  virtual ~Listing() = default;
  // Every bucket of `profile`, or the failure (reported on its line). A stop
  // request ends a request in progress.
  virtual s3client::S3Result<std::vector<s3client::S3Object>> buckets(const std::string& profile,
                                                                      std::stop_token stop) = 0;
  // Hands every object of `bucket` to `on_object`, in listing order, and stops
  // asking for further pages (ending a request in progress) once `stop` is
  // requested, which is no failure. A failure is reported on one line, ends
  // the bucket's listing and is returned, with the page that failed.
  virtual s3client::S3Result<void> objects(const std::string& bucket, const std::string& profile, std::stop_token stop,
                                           const std::function<void(s3client::S3Object&&)>& on_object) = 0;

  // Inventory reports. Without them (the default) every bucket is listed.
  //
  // Called once at the start of a run, before any lookup: loads what says
  // where reports are. A failure is one note, and every bucket is listed.
  virtual std::expected<void, std::string> prepare_inventory(const std::string& profile, std::stop_token stop);
  // The newest report of `bucket`, if it has one that can be read.
  virtual InventoryLookup inventory(const std::string& bucket, const std::string& profile, std::stop_token stop);
  // Reads the report that inventory() found for `bucket`: checks all its
  // files first, then hands every well-formed row to `on_row` as the record
  // the listing would make, calling `on_file_end` after each file's rows. A
  // stop request ends the read early, which is no failure.
  virtual std::expected<InventoryReadStats, std::string> read_inventory(
      const std::string& bucket, const std::string& profile, std::stop_token stop,
      const std::function<void(s3client::S3Object&&)>& on_row, const std::function<void()>& on_file_end);
};

// The listing of the S3 client, with the process's environment, and the
// inventory reports its settings file names or S3 knows of (see README).
std::shared_ptr<Listing> s3_listing();
// The same over `session` with `env` (tools, benchmarks), spooling report
// files in `spool_dir`.
std::shared_ptr<Listing> s3_listing(s3client::S3Session& session, const s3client::Environment& env,
                                    std::filesystem::path spool_dir);

struct IndexingProgress {
  uint64_t buckets_done = 0;  // buckets whose objects are all added
  uint64_t buckets_total = 0;
  uint64_t objects = 0;  // objects added so far
  std::string bucket;    // the bucket being indexed (the last one at the end)
  // The date of the report `bucket` is read from; none while it is listed.
  std::optional<std::string> inventory_date = std::nullopt;
  bool operator==(const IndexingProgress&) const = default;
};

// {"buckets_done":N,"buckets_total":M,"objects":K,"bucket":"name"}, with
// "inventory_date":"YYYY-MM-DD" after it while the bucket comes from a report
std::string to_json_text(const IndexingProgress& progress);

// A bucket whose listing failed: on which page (from 1) and why.
struct BucketFailure {
  std::string bucket;
  uint64_t page = 0;
  std::string reason;  // "AccessDenied: Access Denied"
  bool operator==(const BucketFailure&) const = default;
};

// A bucket that was read from its inventory report.
struct InventoryRead {
  std::string bucket;
  std::string date;
  bool stale = false;
  uint64_t objects = 0;       // rows added
  uint64_t skipped_rows = 0;  // malformed rows left out
  bool operator==(const InventoryRead&) const = default;
};

// Why a bucket's report was not read (the bucket was listed instead), or,
// with no bucket, why no report was looked for at all.
struct InventoryNote {
  std::string bucket;
  std::string note;
  bool operator==(const InventoryNote&) const = default;
};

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
  // Records the listing may run ahead of indexing: two listing pages.
  size_t queue_capacity = 2000;
  std::chrono::milliseconds progress_interval{100};
  // Records from a report committed at once at most (a report file ends a
  // batch too): large enough that commits do not limit the pace, small
  // enough that searches see a large bucket grow.
  size_t inventory_batch = 50'000;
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
