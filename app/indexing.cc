#include "app/indexing.h"

#include <fmt/core.h>
#include <pthread.h>

#include <cstdio>
#include <optional>

#include "app/bounded_queue.h"
#include "app/records.h"
#include "app/stdout_line.h"

namespace quarvix {
namespace {

// Lines about indexing show at once, even when standard output is a pipe.
void print_flushed_line(std::string_view line) {
  print_line(line);
  std::fflush(stdout);
}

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
    const bool stopped = run(stop, holder, profile, progress);
    {
      std::lock_guard lock(mutex_);
      running_ = false;  // before the reply, so that a new run can start at once
    }
    if (done) done(stopped);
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
                      const ProgressFn& report) {
  {
    auto manager = holder.lock();
    // Ignored: the deletion takes effect at the next commit anyway.
    (void)manager->delete_all_documents();
  }
  if (stop.stop_requested()) return true;

  const std::vector<s3client::S3Object> buckets = listing_->buckets(profile);
  IndexingProgress progress{0, buckets.size(), 0, ""};
  ProgressThrottle throttle(report, options_.progress_interval);

  uint64_t failures = 0;
  auto add = [&](const s3client::S3Object& record) {
    auto added = holder.lock()->add_document(record);  // the lock is held for this one call
    // A failing commit tends to fail for every record (a full disk): said once.
    if (!added && failures++ == 0)
      print_flushed_line(fmt::format("Failed to commit {}: {}", record.name, added.error().debug()));
  };

  // An empty optional closes a bucket's objects.
  BoundedQueue<std::optional<s3client::S3Object>> queue(options_.queue_capacity);
  std::jthread lister([&](std::stop_token lister_stop) {
    pthread_setname_np(pthread_self(), "s3-listing");
    for (const auto& bucket : buckets) {
      if (lister_stop.stop_requested()) break;
      listing_->objects(bucket.name, profile, lister_stop, [&](s3client::S3Object&& object) {
        (void)queue.push(std::move(object));  // refused only once the run is ending
      });
      if (!queue.push(std::nullopt)) break;
    }
    queue.close();
  });
  // Stopping the run stops the listing and wakes whichever side waits.
  std::stop_callback forward(stop, [&] {
    lister.request_stop();
    queue.abandon();
  });

  bool complete = true;
  for (const auto& bucket : buckets) {
    if (stop.stop_requested()) break;
    progress.bucket = bucket.name;
    add(bucket);
    throttle.maybe(progress);
    complete = false;
    while (auto item = queue.pop()) {
      if (!*item) {
        complete = true;
        break;
      }
      if (stop.stop_requested()) break;
      add(**item);
      ++progress.objects;
      throttle.maybe(progress);
    }
    if (!complete) break;  // the queue was abandoned: the run is stopping
    ++progress.buckets_done;
  }
  if (failures > 1) print_flushed_line(fmt::format("Failed to commit {} records in all", failures));
  const bool stopped = stop.stop_requested();
  if (!stopped) throttle.last(progress);
  return stopped;
}

}  // namespace quarvix
