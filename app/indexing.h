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
// Progress goes to a callback at most once per `progress_interval` and once
// at the end, as {"buckets_done":N,"buckets_total":M,"objects":K,"bucket":"name"}.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/s3client/s3_object.h"
#include "app/search_manager.h"

namespace quarvix {

// What the run lists; the S3 client in the program, a fake in tests.
class Listing {
 public:
  virtual ~Listing() = default;
  // Every bucket of `profile`; a failure has been reported and gives none.
  virtual std::vector<s3client::S3Object> buckets(const std::string& profile) = 0;
  // Hands every object of `bucket` to `on_object`, in listing order, and stops
  // asking for further pages once `stop` is requested. A failure is reported
  // on one line and ends the bucket's listing.
  virtual void objects(const std::string& bucket, const std::string& profile, std::stop_token stop,
                       const std::function<void(s3client::S3Object&&)>& on_object) = 0;
};

// The listing of the S3 client, with the process's environment.
std::shared_ptr<Listing> s3_listing();

struct IndexingProgress {
  uint64_t buckets_done = 0;  // buckets whose objects are all added
  uint64_t buckets_total = 0;
  uint64_t objects = 0;  // objects added so far
  std::string bucket;    // the bucket being indexed (the last one at the end)
  bool operator==(const IndexingProgress&) const = default;
};

// {"buckets_done":N,"buckets_total":M,"objects":K,"bucket":"name"}
std::string to_json_text(const IndexingProgress& progress);

struct IndexingOptions {
  // Records the listing may run ahead of indexing: two listing pages.
  size_t queue_capacity = 2000;
  std::chrono::milliseconds progress_interval{100};
};

class IndexingJob {
 public:
  using ProgressFn = std::function<void(const IndexingProgress&)>;
  // Called on the run's thread when it ends; `stopped` when stop() ended it.
  using DoneFn = std::function<void(bool stopped)>;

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
  bool run(std::stop_token stop, SearchManagerHolder& holder, const std::string& profile, const ProgressFn& progress);

  std::shared_ptr<Listing> listing_;
  IndexingOptions options_;
  // Guards `thread_`, `running_` and `stopped_`.
  mutable std::mutex mutex_;
  std::jthread thread_;
  bool running_ = false;
  bool stopped_ = false;  // stop() was called: no further run starts
};

}  // namespace quarvix
