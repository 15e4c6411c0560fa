// SegmentUpdater: the single coordinator of every change to an index's set
// of segments once the indexing workers have written them.
//
// One thread, "segment_updater", applies every change in the order asked:
// registering new segments, commits (which rewrite meta.json and collect the
// files nobody needs), and the bookkeeping at the end of a merge. Merges run
// on four threads "merge_thread_0" to "merge_thread_3" and hand their result
// back to that one thread. Copies share one updater.
//
// Killing the updater (the writer does it when dropped) refuses further
// tasks, starts no merge, cancels the merges still queued and makes running
// ones stop at their next term or block: a cancelled merge leaves its sources
// registered and its files to garbage collection, as a failed one does.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/common/error.h"
#include "engine/core/index.h"
#include "engine/core/index_meta.h"
#include "engine/core/thread_pool.h"
#include "engine/directory/future_result.h"
#include "engine/indexer/delete_queue.h"
#include "engine/indexer/log_merge_policy.h"
#include "engine/indexer/merge_operation.h"
#include "engine/indexer/merge_policy.h"
#include "engine/indexer/segment_entry.h"
#include "engine/indexer/segment_manager.h"
#include "engine/indexer/stamper.h"

namespace lumidex {

class SegmentUpdater {
 public:
  static constexpr size_t NUM_MERGE_THREADS = 4;

  // Registers the committed segments of meta.json and starts the threads.
  static Result<SegmentUpdater> create(Index index, Stamper stamper, const DeleteCursor& delete_cursor);

  // Adds the entry to the uncommitted segments, then considers merges.
  FutureResult<void> schedule_add_segment(SegmentEntry entry);
  // Publishes every registered segment under `opstamp`: meta.json is
  // rewritten, unneeded files are deleted, merges are considered.
  FutureResult<Opstamp> schedule_commit(Opstamp opstamp, std::optional<std::string> payload);
  // Clears both registers at once, on the caller's thread; the next commit
  // publishes what is registered from then on.
  void remove_all_segments() { inner_->segment_manager.remove_all_segments(); }

  // After `kill` no task is accepted, nothing more is written to meta.json and
  // merges are cancelled (see above).
  void kill() { inner_->killed.store(true); }
  bool is_alive() const { return !inner_->killed.load(); }

  // The last saved index meta.
  std::shared_ptr<const IndexMeta> load_meta() const;
  std::shared_ptr<MergePolicy> get_merge_policy() const;
  void set_merge_policy(std::shared_ptr<MergePolicy> policy);

  // Runs the merge of the operation's segments on a merge thread; the merged
  // segment replaces its sources when `end_merge` has run.
  Result<FutureResult<SegmentMeta>> start_merge(MergeOperation operation) const;

  // Merges `segment_ids` (all committed or all uncommitted, none in a merge)
  // into one segment now, whatever the policy says. An id given twice is
  // refused (InvalidArgument).
  Result<FutureResult<SegmentMeta>> merge(std::vector<SegmentId> segment_ids) const;
  // Returns once no merge is running or decided: the tasks queued so far
  // have run and every merge they started, and the merges those started in
  // turn, have ended or failed.
  Result<void> wait_merging_threads() const;

  const Index& index() const { return inner_->index; }
  // Number of merge operations alive (decided and not yet ended).
  size_t num_merges_in_flight() const { return inner_->merge_operations.num_live(); }

 private:
  struct Inner {
    Inner(Index index_, Stamper stamper_, const std::vector<SegmentMeta>& committed, const DeleteCursor& cursor,
          std::shared_ptr<const IndexMeta> meta)
        : index(std::move(index_)),
          stamper(std::move(stamper_)),
          segment_manager(committed, cursor),
          active_meta(std::move(meta)) {}
    // The last handle went without a kill: stop the merges all the same.
    ~Inner() { killed.store(true); }

    Index index;
    Stamper stamper;
    SegmentManager segment_manager;
    mutable std::shared_mutex active_meta_lock;  // guards `active_meta` (cloned or replaced only)
    std::shared_ptr<const IndexMeta> active_meta;
    mutable std::shared_mutex merge_policy_lock;  // guards `merge_policy` (cloned or replaced only)
    std::shared_ptr<MergePolicy> merge_policy = std::make_shared<LogMergePolicy>();
    std::atomic<bool> killed{false};
    MergeOperationInventory merge_operations;
    // Declared last: destroyed first, so queued tasks still find every
    // member above; the merge pool goes before the updater pool because a
    // merge ends with a task on the updater thread.
    std::unique_ptr<ThreadPool> pool;
    std::unique_ptr<ThreadPool> merge_pool;

    template <typename T>
    FutureResult<T> schedule_task(std::move_only_function<Result<T>()> task);
    Result<Opstamp> commit(Opstamp opstamp, std::optional<std::string> payload);
    Result<void> save_metas(Opstamp opstamp, std::optional<std::string> payload);
    void garbage_collect_files();
    void consider_merge_options();
    Result<FutureResult<SegmentMeta>> start_merge(MergeOperation operation);
    Result<SegmentMeta> end_merge(const MergeOperation& operation, SegmentEntry after_merge);
  };

  explicit SegmentUpdater(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

}  // namespace lumidex
