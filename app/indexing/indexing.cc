#include "app/indexing/indexing.h"

#include <fmt/core.h>
#include <pthread.h>

#include <optional>

#include "app/base/bounded_queue.h"
#include "app/base/stdout_line.h"
#include "app/records.h"

namespace quarvix {
namespace {

// Lets a report through at most once per interval; the last one always.
class ProgressThrottle {
 public:
  ProgressThrottle(const IndexingJob::ProgressFn& report, std::chrono::milliseconds interval)
      : report_(report), interval_(interval) {}

  void maybe(const IndexingProgress& progress) {
    const auto now = std::chrono::steady_clock::now();
    if (last_ && now - *last_ < interval_) return;
    last_ = now;
    if (report_) report_(progress);
  }
  void last(const IndexingProgress& progress) {
    if (report_) report_(progress);
  }

 private:
  const IndexingJob::ProgressFn& report_;
  std::chrono::milliseconds interval_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace

std::string to_json_text(const IndexingProgress& progress) {
  Json json = Json::object();
  json["buckets_done"] = progress.buckets_done;
  json["buckets_total"] = progress.buckets_total;
  json["objects"] = progress.objects;
  json["bucket"] = progress.bucket;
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

std::expected<void, std::string> Listing::prepare_inventory(const std::string&, std::stop_token) { return {}; }

InventoryLookup Listing::inventory(const std::string&, const std::string&, std::stop_token) { return {}; }

std::expected<InventoryReadStats, std::string> Listing::read_inventory(const std::string&, const std::string&,
                                                                       std::stop_token,
                                                                       const std::function<void(s3client::S3Object&&)>&,
                                                                       const std::function<void()>&) {
  return std::unexpected("no inventory report");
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

namespace {

// What the lister hands the indexer, in order: for each bucket a source (its
// report, or none when it is listed; again when a report falls back to
// listing), its records with the end of each report file, then its end.
struct Item {
  enum class Kind { source, record, file_end, bucket_end };
  Kind kind = Kind::record;
  s3client::S3Object record{};
  std::optional<InventoryReportInfo> report{};
};

}  // namespace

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
  auto add = [&](const s3client::S3Object& record) {
    auto manager = holder.lock();  // held for this one call
    if (!manager) return;
    auto added = manager->add_document(record);
    // A failing commit tends to fail for every record (a full disk): said once.
    if (!added && failures++ == 0) {
      first_failure = fmt::format("Failed to commit {}: {}", record.name, added.error().debug());
      print_flushed_line(first_failure);
    }
  };
  // A report's records, added and committed together.
  std::vector<s3client::S3Object> batch;
  auto add_batch = [&] {
    if (batch.empty() || stop.stop_requested()) return;
    {
      auto manager = holder.lock();  // held for this one call
      if (!manager) return;
      print_flushed_line(
          fmt::format("Indexing {} records of {} from its inventory report", batch.size(), batch.front().bucket));
      auto added = manager->add_documents(batch);
      if (!added) {
        if (failures == 0) {
          first_failure = fmt::format("Failed to commit {} records from {} to {}: {}", batch.size(), batch.front().name,
                                      batch.back().name, added.error().debug());
          print_flushed_line(first_failure);
        }
        failures += batch.size();
      }
    }
    progress.objects += batch.size();
    batch.clear();
    throttle.maybe(progress);
  };

  // Failed listings, reports read and inventory notes are kept by the lister
  // and read once it has ended.
  BoundedQueue<Item> queue(options_.queue_capacity);
  std::vector<BucketFailure> listing_failures;
  std::vector<InventoryRead> reports_read;
  std::vector<InventoryNote> notes;
  std::jthread lister([&](std::stop_token lister_stop) {
    pthread_setname_np(pthread_self(), "s3-listing");
    const auto prepared = listing_->prepare_inventory(profile, lister_stop);
    if (!prepared) notes.push_back(InventoryNote{"", prepared.error() + "; every bucket is listed"});
    auto push_record = [&](s3client::S3Object&& object) {
      (void)queue.push(
          Item{Item::Kind::record, std::move(object), std::nullopt});  // refused only once the run is ending
    };
    for (const auto& bucket : buckets) {
      if (lister_stop.stop_requested()) break;
      bool list = true;
      if (prepared) {
        InventoryLookup lookup = listing_->inventory(bucket.name, profile, lister_stop);
        if (lister_stop.stop_requested()) break;
        if (lookup.report) {
          (void)queue.push(Item{Item::Kind::source, {}, lookup.report});
          uint64_t handed = 0;
          auto read = listing_->read_inventory(
              bucket.name, profile, lister_stop,
              [&](s3client::S3Object&& object) {
                ++handed;
                push_record(std::move(object));
              },
              [&] {
                (void)queue.push(Item{Item::Kind::file_end, {}, std::nullopt});
              });
          if (lister_stop.stop_requested()) break;
          if (read) {
            list = false;
            reports_read.push_back(
                InventoryRead{bucket.name, lookup.report->date, lookup.report->stale, read->rows, read->skipped_rows});
            if (!read->failure.empty()) {
              notes.push_back(InventoryNote{bucket.name, fmt::format("{}; the {} objects read before it are indexed",
                                                                     read->failure, read->rows)});
            }
          } else if (handed > 0) {
            // Listing now would add these records a second time.
            list = false;
            notes.push_back(InventoryNote{
                bucket.name, fmt::format("{}; the {} objects read before it are indexed", read.error(), handed)});
            reports_read.push_back(InventoryRead{bucket.name, lookup.report->date, lookup.report->stale, handed, 0});
          } else {
            notes.push_back(InventoryNote{bucket.name, read.error() + "; the bucket is listed instead"});
            (void)queue.push(Item{Item::Kind::source, {}, std::nullopt});
          }
        } else if (!lookup.unusable.empty()) {
          notes.push_back(InventoryNote{bucket.name, lookup.unusable + "; the bucket is listed instead"});
        }
      }
      if (list) {
        auto objects = listing_->objects(bucket.name, profile, lister_stop, push_record);
        if (!objects) {
          listing_failures.push_back(
              BucketFailure{bucket.name, static_cast<uint64_t>(objects.error().page), objects.error().reason()});
        }
      }
      if (!queue.push(Item{Item::Kind::bucket_end, {}, std::nullopt})) break;
    }
    queue.close();
  });
  // Stopping the run stops the listing (a request in progress too) and wakes
  // whichever side waits.
  std::stop_callback forward(stop, [&] {
    lister.request_stop();
    queue.abandon();
  });

  bool complete = true;
  for (const auto& bucket : buckets) {
    if (stop.stop_requested()) break;
    progress.bucket = bucket.name;
    progress.inventory_date.reset();
    add(bucket);
    throttle.maybe(progress);
    complete = false;
    bool from_report = false;
    while (auto item = queue.pop()) {
      if (stop.stop_requested()) break;
      if (item->kind == Item::Kind::bucket_end) {
        add_batch();
        complete = true;
        break;
      }
      switch (item->kind) {
        case Item::Kind::source:
          add_batch();
          from_report = item->report.has_value();
          progress.inventory_date = from_report ? std::optional(item->report->date) : std::nullopt;
          throttle.maybe(progress);
          break;
        case Item::Kind::file_end: add_batch(); break;
        case Item::Kind::record:
          if (from_report) {
            batch.push_back(std::move(item->record));
            if (batch.size() >= options_.inventory_batch) add_batch();
          } else {
            add(item->record);
            ++progress.objects;
            throttle.maybe(progress);
          }
          break;
        case Item::Kind::bucket_end: break;  // handled above
      }
    }
    if (!complete) break;  // the queue was abandoned: the run is stopping
    ++progress.buckets_done;
  }
  lister.join();  // its failures are complete now
  if (failures > 1) print_flushed_line(fmt::format("Failed to commit {} records in all", failures));
  const bool stopped = stop.stop_requested();
  if (stopped) return true;
  throttle.last(progress);
  outcome.buckets_failed = std::move(listing_failures);
  outcome.inventory = std::move(reports_read);
  outcome.inventory_notes = std::move(notes);
  if (failures > 0) {
    outcome.commit_error =
        failures > 1 ? fmt::format("{} ({} records failed in all)", first_failure, failures) : first_failure;
  }
  outcome.finished_at =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return false;
}

}  // namespace quarvix
