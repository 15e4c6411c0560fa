/*
 * Runs adds, commits and merge endings as tasks on a one-thread pool, so these never overlap. An
 * add and a commit both finish by asking the merge policy for candidates; each candidate becomes
 * an operation that runs on the merge pool, then queues a last task on the updater thread to swap
 * the merged segment for its sources. The merge thread blocks on that task, so code on the updater
 * thread must not wait for a merge. The killed flag is tested again inside tasks and merges,
 * because work queued earlier is past the test made at scheduling.
 */
#include "engine/indexer/segment_updater.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>
#include <unordered_set>

#include "engine/common/assert.h"
#include "engine/common/log.h"
#include "engine/common/try.h"
#include "engine/indexer/index_merger.h"
#include "engine/indexer/merger.h"
#include "engine/indexer/segment_ids_debug.h"

namespace lumidex {
namespace {

constexpr const char* TARGET = "lumidex::indexer::segment_updater";
constexpr const char* TASK_FAILED = "A segment_updater future did not succeed. This should never happen.";

}  // namespace

Result<SegmentUpdater> SegmentUpdater::create(Index index, Stamper stamper, const DeleteCursor& delete_cursor) {
  std::vector<SegmentMeta> metas = LUMIDEX_TRY(index.searchable_segment_metas());
  IndexMeta active = LUMIDEX_TRY(index.load_metas());
  auto inner = std::make_shared<Inner>(std::move(index), std::move(stamper), metas, delete_cursor,
                                       std::make_shared<const IndexMeta>(std::move(active)));
  try {
    // The pool reports a thread that cannot be started by throwing; the catch turns that into a
    // Result, so a caller has one way to see failure.
    inner->pool = std::make_unique<ThreadPool>(1, [](size_t) { return std::string("segment_updater"); });
  } catch (const std::system_error&) {
    return std::unexpected(LumidexError::system_error("Failed to spawn segment updater thread"));
  }
  try {
    inner->merge_pool = std::make_unique<ThreadPool>(NUM_MERGE_THREADS, "merge_thread_");
  } catch (const std::system_error&) {
    return std::unexpected(LumidexError::system_error("Failed to spawn segment merging thread"));
  }
  return SegmentUpdater(std::move(inner));
}

template <typename T>
FutureResult<T> SegmentUpdater::Inner::schedule_task(std::move_only_function<Result<T>()> task) {
  // Tested at submission only: a task already queued when the kill comes still runs, which is why
  // save_metas and consider_merge_options test the flag themselves.
  if (killed.load())
    return FutureResult<T>::ready(std::unexpected(LumidexError::system_error("Segment updater killed")));
  auto [sender, future] = FutureResult<T>::create(TASK_FAILED);
  // A task that throws, or that a pool shutting down refuses, drops its
  // sender unsent: the waiter then gets the fixed "did not succeed" error
  // instead of hanging.
  pool->submit([sender = std::move(sender), task = std::move(task)]() mutable {
    try {
      sender.send(task());
    } catch (...) {
    }
  });
  // A structured binding is not moved implicitly on return, so the move is spelled out.
  return std::move(future);
}

FutureResult<void> SegmentUpdater::schedule_add_segment(SegmentEntry entry) {
  // The task holds a plain pointer. A shared one could leave the pool's own thread holding the
  // last reference, and so destroying the pool it runs on.
  Inner* inner = inner_.get();
  return inner->schedule_task<void>([inner, entry = std::move(entry)]() mutable -> Result<void> {
    inner->segment_manager.add_segment(std::move(entry));
    inner->consider_merge_options();
    return {};
  });
}

FutureResult<Opstamp> SegmentUpdater::schedule_commit(Opstamp opstamp, std::optional<std::string> payload) {
  Inner* inner = inner_.get();
  return inner->schedule_task<Opstamp>(
      [inner, opstamp, payload = std::move(payload)]() mutable { return inner->commit(opstamp, std::move(payload)); });
}

std::shared_ptr<const IndexMeta> SegmentUpdater::load_meta() const {
  // The lock covers just the copy of the pointer. The meta behind it is const and gets replaced as
  // a whole, so a caller keeps a consistent snapshot even when a commit follows.
  std::shared_lock lock(inner_->active_meta_lock);
  return inner_->active_meta;
}

std::shared_ptr<MergePolicy> SegmentUpdater::get_merge_policy() const {
  std::shared_lock lock(inner_->merge_policy_lock);
  return inner_->merge_policy;
}

void SegmentUpdater::set_merge_policy(std::shared_ptr<MergePolicy> policy) {
  // Takes effect the next time merges are considered; operations already decided keep their
  // segments.
  std::unique_lock lock(inner_->merge_policy_lock);
  inner_->merge_policy = std::move(policy);
}

Result<FutureResult<SegmentMeta>> SegmentUpdater::start_merge(MergeOperation operation) const {
  return inner_->start_merge(std::move(operation));
}

Result<FutureResult<SegmentMeta>> SegmentUpdater::merge(std::vector<SegmentId> segment_ids) const {
  const Opstamp committed_opstamp = load_meta()->opstamp;
  // Building the operation enters it in merge_operations, so the policy is not offered these
  // segments again while it lives.
  return inner_->start_merge(MergeOperation(inner_->merge_operations, committed_opstamp, std::move(segment_ids)));
}

Result<void> SegmentUpdater::wait_merging_threads() const {
  while (true) {
    // An add or commit still queued may start merges: let it run first.
    if (is_alive()) {
      // An empty task works as a barrier: the single updater thread reaches it after the tasks
      // queued before it. Calling this from that thread would wait for itself.
      auto drained = inner_->schedule_task<void>([]() -> Result<void> { return {}; }).wait();
      // A kill between the test above and the scheduling also fails this task. That is no error
      // here: the loop goes on to wait for the cancelled merges to go away.
      if (!drained && is_alive()) return drained;
    }
    if (inner_->merge_operations.num_live() == 0) return {};
    // A merge ends by considering merges again on the updater thread, before
    // its own operation is dropped: a follow-up merge keeps the count above 0.
    inner_->merge_operations.wait_until([](size_t live) { return live == 0; }, std::chrono::seconds(1));
  }
}

Result<Opstamp> SegmentUpdater::Inner::commit(Opstamp opstamp, std::optional<std::string> payload) {
  std::vector<SegmentEntry> entries = segment_manager.segment_entries();
  // Deletes are applied before the registers change, so a failure here returns without replacing
  // the registered entries or rewriting meta.json.
  for (SegmentEntry& entry : entries) LUMIDEX_TRY_VOID(advance_deletes(entry, opstamp));
  segment_manager.commit(std::move(entries));
  // Reads the committed register, so it must follow segment_manager.commit. A failed save returns
  // before the collection below, which should run once meta.json names the new set.
  LUMIDEX_TRY_VOID(save_metas(opstamp, std::move(payload)));
  garbage_collect_files();
  consider_merge_options();
  return opstamp;
}

Result<void> SegmentUpdater::Inner::save_metas(Opstamp opstamp, std::optional<std::string> payload) {
  // Reached by tasks that were queued before the kill.
  if (killed.load()) return {};
  std::vector<SegmentMeta> metas = segment_manager.committed_segment_metas();
  // Largest segment first, so sizes 2, 9, 5 are written as 9, 5, 2; segments of equal size keep
  // the order the register gave them.
  std::stable_sort(metas.begin(), metas.end(),
                   [](const SegmentMeta& a, const SegmentMeta& b) { return a.max_doc() > b.max_doc(); });
  auto meta = std::make_shared<const IndexMeta>(
      IndexMeta{index.settings(), std::move(metas), index.schema(), opstamp, std::move(payload)});
  // Qualified because the member function of the same name hides the free one.
  auto saved = lumidex::save_metas(*meta, index.directory());
  if (!saved) {
    // Whatever went wrong writing meta.json is an I/O failure of the commit.
    const LumidexError& error = saved.error();
    if (error.kind() == LumidexError::Kind::IoError) return saved;
    return std::unexpected(IoError{IoErrorKind::Other, error.display()});
  }
  // Swapped after the write succeeded, so load_meta does not show a commit that failed to reach
  // meta.json. Locking this late also keeps readers from waiting on the disk.
  std::unique_lock lock(active_meta_lock);
  active_meta = std::move(meta);
  return {};
}

void SegmentUpdater::Inner::garbage_collect_files() {
  LUMIDEX_INFO(TARGET, "Running garbage collection");
  const Index* living_index = &index;
  // The result is left aside: a file that could not be deleted now is tried
  // again at the next collection.
  (void)index.directory().garbage_collect([living_index] {
    const std::vector<SegmentMeta> metas = living_index->list_all_segment_metas();
    std::unordered_set<std::string> files;
    files.reserve(metas.size() * std::size(ALL_SEGMENT_FILE_KINDS) + 1);
    for (const SegmentMeta& meta : metas) meta.add_files_to(files);
    // meta.json belongs to no segment, so it has to be added by hand to count as a living file.
    files.insert(META_FILEPATH.string());
    return files;
  });
}

void SegmentUpdater::Inner::consider_merge_options() {
  // A killed updater's merges would only be cancelled.
  if (killed.load()) return;
  // Segments of operations still alive, queued or running, are kept from the policy so that none
  // is picked for two merges.
  std::unordered_set<SegmentId> in_merge;
  for (const auto& operation : merge_operations.list()) {
    in_merge.insert(operation->segment_ids.begin(), operation->segment_ids.end());
  }
  auto [committed, uncommitted] = segment_manager.get_mergeable_segments(in_merge);
  // Copied out so that the policy computes without the lock and set_merge_policy need not wait for
  // it.
  std::shared_ptr<MergePolicy> policy;
  {
    std::shared_lock lock(merge_policy_lock);
    policy = merge_policy;
  }
  std::vector<MergeOperation> operations;
  // Uncommitted segments are merged up to a fresh stamp. Committed ones stop at the last commit's
  // opstamp, since end_merge publishes their result in meta.json and later deletes are not
  // committed yet.
  const Opstamp current_opstamp = stamper.stamp();
  for (MergeCandidate& candidate : policy->compute_merge_candidates(uncommitted)) {
    operations.emplace_back(merge_operations, current_opstamp, std::move(candidate.segment_ids));
  }
  Opstamp committed_opstamp;
  {
    std::shared_lock lock(active_meta_lock);
    committed_opstamp = active_meta->opstamp;
  }
  for (MergeCandidate& candidate : policy->compute_merge_candidates(committed)) {
    operations.emplace_back(merge_operations, committed_opstamp, std::move(candidate.segment_ids));
  }
  for (MergeOperation& operation : operations) {
    // The future is dropped unread; the merge runs all the same and logs its own failure. If the
    // start is refused, the operation dies with the call and its segments can be offered again.
    auto started = start_merge(std::move(operation));
    if (!started) {
      LUMIDEX_WARN(TARGET, "Starting the merge failed for the following reason. This is not fatal. {}",
                   started.error().display());
    }
  }
}

Result<FutureResult<SegmentMeta>> SegmentUpdater::Inner::start_merge(MergeOperation operation) {
  LUMIDEX_ASSERT(!operation.segment_ids().empty(), "Segment_ids cannot be empty.");
  if (killed.load()) return std::unexpected(LumidexError::system_error("Segment updater killed"));
  const std::vector<SegmentId>& ids = operation.segment_ids();
  // A segment merged with itself would have its documents written twice.
  std::unordered_set<SegmentId> distinct(ids.begin(), ids.end());
  if (distinct.size() != ids.size()) {
    return std::unexpected(LumidexError::invalid_argument(
        fmt::format("Merge operation names a segment more than once: {}", segment_ids_debug(ids))));
  }
  // Refuses ids that do not all sit in one register, before any merge thread is involved.
  std::vector<SegmentEntry> entries = LUMIDEX_TRY(segment_manager.start_merge(ids));
  LUMIDEX_INFO(TARGET, "Starting merge  - {}", segment_ids_debug(ids));
  auto [sender, future] = FutureResult<SegmentMeta>::create("Merge operation failed.");
  // The closure owns the operation, which therefore stays alive until end_merge has returned and
  // keeps the sources out of other merges.
  merge_pool->submit([this, operation = std::move(operation), entries = std::move(entries),
                      sender = std::move(sender)]() mutable {
    // Still queued when the updater was killed: cancelled before it began.
    Result<SegmentEntry> merged = killed.load()
                                      ? Result<SegmentEntry>(std::unexpected(IndexMerger::cancelled_error()))
                                      : merge_segments(index, std::move(entries), operation.target_opstamp(), &killed);
    if (!merged) {
      LUMIDEX_WARN(TARGET, "Merge of {} was cancelled: {}", segment_ids_debug(operation.segment_ids()),
                   merged.error().debug());
      sender.send(std::unexpected(std::move(merged).error()));
      return;
    }
    sender.send(end_merge(operation, *std::move(merged)));
  });
  return std::move(future);
}

Result<SegmentMeta> SegmentUpdater::Inner::end_merge(const MergeOperation& operation, SegmentEntry after_merge) {
  std::vector<SegmentId> ids = operation.segment_ids();
  auto ended =
      schedule_task<SegmentMeta>([this, ids, after_merge = std::move(after_merge)]() mutable -> Result<SegmentMeta> {
        LUMIDEX_INFO(TARGET, "End merge {}", after_merge.meta().debug());
        // Read on the updater thread because commits may have run during the merge; none can slip
        // in between this read and the save below.
        Opstamp committed_opstamp;
        std::optional<std::string> committed_payload;
        {
          std::shared_lock lock(active_meta_lock);
          committed_opstamp = active_meta->opstamp;
          committed_payload = active_meta->payload;
        }
        // The cursor stands at the first delete not yet applied. With a merge targeted at 10, a
        // delete at 12 and a commit at 15, 12 < 15 and the merged segment is advanced to 15; a
        // delete at 17 waits for a later commit.
        if (auto pending = after_merge.delete_cursor().get(); pending && pending->opstamp < committed_opstamp) {
          auto advanced = advance_deletes(after_merge, committed_opstamp);
          if (!advanced) {
            LUMIDEX_ERROR(TARGET, "Merge of {} was cancelled (advancing deletes failed): {}", segment_ids_debug(ids),
                          advanced.error().debug());
            return std::unexpected(std::move(advanced).error());
          }
        }
        // Copied now because the entry is moved into the register on the next line.
        SegmentMeta merged_meta = after_merge.meta();
        SegmentsStatus status = LUMIDEX_TRY(segment_manager.end_merge(ids, std::move(after_merge)));
        // Uncommitted segments are not named in meta.json, so their merge needs no save. A
        // committed merge is saved under the same opstamp and payload: it changes the layout, not
        // what was committed.
        if (status == SegmentsStatus::Committed) {
          LUMIDEX_TRY_VOID(save_metas(committed_opstamp, std::move(committed_payload)));
        }
        consider_merge_options();
        garbage_collect_files();
        return merged_meta;
      });
  // Holds the merge thread until the swap is done. After a kill the task is refused, and that
  // error goes to whoever waits for the merge.
  return ended.wait();
}

}  // namespace lumidex
