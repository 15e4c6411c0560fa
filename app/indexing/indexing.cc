#include "app/indexing/indexing.h"

#include <fmt/core.h>
#include <pthread.h>

#include <deque>
#include <optional>
#include <utility>

#include "app/base/bounded_queue.h"
#include "app/base/stdout_line.h"
#include "app/records.h"

namespace quarvix {
namespace {

// Lets a report through at most once per interval, the last one always, and
// tells the pace over the last few seconds. A report held back is owed: the
// run sends it once its interval has passed (due(), flush()), also when
// nothing else happens meanwhile (the other buckets wait for a slow answer),
// so the page never keeps showing an older state than the index's.
class ProgressThrottle {
 public:
  ProgressThrottle(const IndexingJob::ProgressFn& report, std::chrono::milliseconds interval)
      : report_(report), interval_(interval) {}

  void maybe(IndexingProgress& progress) {
    const auto now = std::chrono::steady_clock::now();
    if (last_ && now - *last_ < interval_) {
      owed_ = true;
      return;
    }
    last_ = now;
    send(progress, now);
  }
  // When the report held back may go; none when nothing is owed.
  std::optional<std::chrono::steady_clock::time_point> due() const {
    if (!owed_ || !last_) return std::nullopt;
    return *last_ + interval_;
  }
  void flush(IndexingProgress& progress) {
    if (owed_) maybe(progress);
  }
  void last(IndexingProgress& progress) { send(progress, std::chrono::steady_clock::now()); }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds WINDOW{5};

  void send(IndexingProgress& progress, Clock::time_point now) {
    owed_ = false;
    samples_.emplace_back(now, progress.objects);
    while (samples_.size() > 2 && now - samples_[1].first >= WINDOW) samples_.pop_front();
    const auto& [since, objects] = samples_.front();
    const double seconds = std::chrono::duration<double>(now - since).count();
    // Over less than a moment a rate says nothing yet.
    progress.objects_per_s =
        seconds >= 0.2 ? static_cast<uint64_t>(static_cast<double>(progress.objects - objects) / seconds + 0.5) : 0;
    if (report_) report_(progress);
  }

  const IndexingJob::ProgressFn& report_;
  std::chrono::milliseconds interval_;
  std::optional<Clock::time_point> last_;
  bool owed_ = false;  // a report was held back since the last one sent
  std::deque<std::pair<Clock::time_point, uint64_t>> samples_;
};

}  // namespace

std::string to_json_text(const IndexingProgress& progress) {
  Json json = Json::object();
  json["buckets_done"] = progress.buckets_done;
  json["buckets_total"] = progress.buckets_total;
  json["objects"] = progress.objects;
  json["bucket"] = progress.bucket;
  json["objects_per_s"] = progress.objects_per_s;
  if (progress.inventory_date) json["inventory_date"] = *progress.inventory_date;
  return to_json_text(json);
}

std::string to_json_text(const IndexingOutcome& outcome) {
  Json json = Json::object();
  json["finished_at"] = outcome.finished_at ? Json(*outcome.finished_at) : Json(nullptr);
  json["buckets_total"] = outcome.buckets_total;
  Json failed = Json::array();
  for (const auto& failure : outcome.buckets_failed) {
    Json entry = Json::object();
    entry["bucket"] = failure.bucket;
    entry["page"] = failure.page;
    entry["reason"] = failure.reason;
    failed.push_back(std::move(entry));
  }
  json["buckets_failed"] = std::move(failed);
  json["list_error"] = outcome.list_error;
  json["commit_error"] = outcome.commit_error;
  // Only when there is something to say: a run without reports reads as before.
  if (!outcome.inventory.empty()) {
    Json reports = Json::array();
    for (const auto& read : outcome.inventory) {
      Json entry = Json::object();
      entry["bucket"] = read.bucket;
      entry["date"] = read.date;
      entry["stale"] = read.stale;
      entry["objects"] = read.objects;
      entry["skipped_rows"] = read.skipped_rows;
      reports.push_back(std::move(entry));
    }
    json["inventory"] = std::move(reports);
  }
  if (!outcome.inventory_notes.empty()) {
    Json notes = Json::array();
    for (const auto& note : outcome.inventory_notes) {
      Json entry = Json::object();
      entry["bucket"] = note.bucket;
      entry["note"] = note.note;
      notes.push_back(std::move(entry));
    }
    json["inventory_notes"] = std::move(notes);
  }
  return to_json_text(json);
}

IndexingJob::IndexingJob(std::shared_ptr<Listing> listing, IndexingOptions options)
    : listing_(std::move(listing)), options_(options) {}

IndexingJob::~IndexingJob() { stop(); }

bool IndexingJob::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool IndexingJob::start(SearchManagerHolder& holder, std::string profile, ProgressFn progress, DoneFn done) {
  std::lock_guard lock(mutex_);
  if (running_ || stopped_) return false;
  if (thread_.joinable()) thread_.join();  // the previous run has ended
  running_ = true;
  thread_ = std::jthread([this, &holder, profile = std::move(profile), progress = std::move(progress),
                          done = std::move(done)](std::stop_token stop) {
    pthread_setname_np(pthread_self(), "indexing");
    IndexingOutcome outcome;
    const bool stopped = run(stop, holder, profile, progress, outcome);
    {
      std::lock_guard lock(mutex_);
      running_ = false;  // before the reply, so that a new run can start at once
    }
    if (done) done(stopped, outcome);
  });
  return true;
}

void IndexingJob::stop() {
  std::jthread thread;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    thread = std::move(thread_);
  }
  // The jthread asks its run to stop and waits for it.
}

bool IndexingJob::run(std::stop_token stop, SearchManagerHolder& holder, const std::string& profile,
                      const ProgressFn& report, IndexingOutcome& outcome) {
  // Asked for first: when it fails the index is left alone (nothing deleted).
  auto listed = listing_->buckets(profile, stop);
  if (stop.stop_requested()) return true;
  if (!listed) {
    outcome.list_error = listed.error().reason();
    return false;
  }
  const std::vector<s3client::S3Object>& buckets = *listed;
  outcome.buckets_total = buckets.size();
  {
    auto manager = holder.lock();
    if (!manager) return true;  // closed: the program is ending
    // Ignored: the deletion takes effect at the next commit anyway.
    (void)manager->delete_all_documents();
  }
  IndexingProgress progress{0, buckets.size(), 0, ""};
  ProgressThrottle throttle(report, options_.progress_interval);

  uint64_t failures = 0;
  std::string first_failure;
  // Adds `records` with one commit; `what` names them in a failure.
  auto commit = [&](const std::vector<s3client::S3Object>& records, const std::string& what) {
    auto manager = holder.lock();  // held for this one call
    if (!manager) return;
    auto added = manager->add_documents(records, stop);
    if (stop.stop_requested()) return;  // given up: nothing committed, nothing to say
    // A failing commit tends to fail for every record (a full disk): said once.
    if (!added) {
      if (failures == 0) {
        first_failure = fmt::format("Failed to commit {}: {}", what, added.error().debug());
        print_flushed_line(first_failure);
      }
      failures += records.size();
    }
  };
  // Listed records (and buckets' own) waiting for their commit.
  std::vector<s3client::S3Object> pending;
  uint64_t pending_objects = 0;
  auto commit_listed = [&] {
    if (pending.empty() || stop.stop_requested()) return;
    for (const auto& record : pending) print_line("Indexing: " + record.name);
    flush_lines();
    commit(pending, pending.size() == 1 ? pending.front().name
                                        : fmt::format("{} records from {} to {}", pending.size(), pending.front().name,
                                                      pending.back().name));
    progress.objects += pending_objects;
    pending.clear();
    pending_objects = 0;
  };
  // A report's records, added and committed together.
  std::vector<s3client::S3Object> batch;
  std::optional<size_t> batch_bucket;
  auto commit_report = [&] {
    if (batch.empty() || stop.stop_requested()) return;
    // Its bucket's own record goes first.
    commit_listed();
    print_flushed_line(
        fmt::format("Indexing {} records of {} from its inventory report", batch.size(), batch.front().bucket));
    commit(batch, fmt::format("{} records from {} to {}", batch.size(), batch.front().name, batch.back().name));
    progress.objects += batch.size();
    batch.clear();
  };
  // The date of the report each bucket is read from.
  std::vector<std::optional<std::string>> report_dates(buckets.size());

  BoundedQueue<StreamItem> queue(options_.queue_capacity);
  StreamsSummary summary;
  StreamOptions stream_options;
  stream_options.page_keys = options_.page_keys;
  std::jthread lister([&](std::stop_token lister_stop) {
    pthread_setname_np(pthread_self(), "s3-streams");
    stream_options.concurrency = options_.concurrency.value_or(concurrency_for(*listing_, profile, lister_stop));
    summary = run_streams(*listing_, profile, buckets, stream_options, queue, lister_stop);
    queue.close();
  });
  // Stopping the run stops the listing (requests in progress too) and wakes
  // whichever side waits.
  std::stop_callback forward(stop, [&] {
    lister.request_stop();
    queue.abandon();
  });

  while (!stop.stop_requested()) {
    // Whatever waits, up to a commit's worth: one commit for a burst, one per
    // record for a trickle.
    std::vector<StreamItem> items = queue.pop_up_to(options_.commit_records, throttle.due());
    if (items.empty()) {
      if (queue.finished()) break;  // every stream has ended, or the run stops
      throttle.flush(progress);     // nothing came while a report was owed
      continue;
    }
    uint64_t ended = 0;
    for (auto& item : items) {
      const size_t bucket = item.bucket;
      progress.bucket = buckets[bucket].name;
      switch (item.kind) {
        case StreamItem::Kind::bucket_start: pending.push_back(std::move(item.record)); break;
        case StreamItem::Kind::report_start:
          report_dates[bucket] = item.report ? std::optional(item.report->date) : std::nullopt;
          break;
        case StreamItem::Kind::report_record:
          if (batch_bucket != bucket) commit_report();
          batch_bucket = bucket;
          batch.push_back(std::move(item.record));
          if (batch.size() >= options_.inventory_batch) commit_report();
          break;
        case StreamItem::Kind::file_end: commit_report(); break;
        case StreamItem::Kind::record:
          pending.push_back(std::move(item.record));
          ++pending_objects;
          break;
        case StreamItem::Kind::bucket_end:
          if (batch_bucket == bucket) commit_report();
          ++ended;
          break;
      }
    }
    commit_listed();
    if (stop.stop_requested()) break;
    progress.buckets_done += ended;
    progress.inventory_date = report_dates[items.back().bucket];
    throttle.maybe(progress);
  }
  lister.join();  // its summary is complete now
  if (failures > 1) print_flushed_line(fmt::format("Failed to commit {} records in all", failures));
  const bool stopped = stop.stop_requested();
  if (stopped) return true;
  throttle.last(progress);
  outcome.buckets_failed = std::move(summary.failures);
  outcome.inventory = std::move(summary.reports);
  outcome.inventory_notes = std::move(summary.notes);
  if (failures > 0) {
    outcome.commit_error =
        failures > 1 ? fmt::format("{} ({} records failed in all)", first_failure, failures) : first_failure;
  }
  outcome.finished_at =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return false;
}

}  // namespace quarvix
