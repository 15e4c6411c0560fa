/*
 * Keeps track of which segments are committed and which are not, and moves them as commits and
 * merges finish. New segments enter as uncommitted; a commit rebuilds the committed register from
 * a list the caller took earlier with segment_entries. A merge runs between start_merge and
 * end_merge with the lock free in the meantime. For that reason commit and end_merge check again,
 * under the exclusive lock, that their segments are still registered.
 */
#include "engine/indexer/segment_manager.h"

#include <mutex>

#include "engine/common/diagnostic.h"
#include "engine/common/log.h"
#include "engine/indexer/segment_ids_debug.h"

namespace lumidex {
namespace {

constexpr const char* TARGET = "lumidex::indexer::segment_manager";

}  // namespace

SegmentManager::SegmentManager(const std::vector<SegmentMeta>& metas, const DeleteCursor& cursor) {
  for (const SegmentMeta& meta : metas) registers_.committed.add_segment_entry(SegmentEntry(meta, cursor));
}

void SegmentManager::add_segment(SegmentEntry entry) {
  std::unique_lock lock(lock_);
  registers_.uncommitted.add_segment_entry(std::move(entry));
}

void SegmentManager::commit(std::vector<SegmentEntry> entries) {
  std::unique_lock lock(lock_);
  // The entries were listed under an earlier hold of the lock; what was
  // removed since (remove_all_segments on another thread) stays removed.
  Registers next;
  for (SegmentEntry& entry : entries) {
    const SegmentId id = entry.segment_id();
    // Either register will do, as the list holds both kinds. If A and B were listed and
    // remove_all_segments then ran, neither id is found and both registers end up empty.
    if (registers_.uncommitted.contains(id) || registers_.committed.contains(id)) {
      next.committed.add_segment_entry(std::move(entry));
    }
  }
  // `next.uncommitted` was never filled, so this assignment also empties the uncommitted register.
  registers_ = std::move(next);
}

void SegmentManager::remove_all_segments() {
  std::unique_lock lock(lock_);
  registers_.committed.clear();
  registers_.uncommitted.clear();
}

std::vector<SegmentEntry> SegmentManager::segment_entries() const {
  std::shared_lock lock(lock_);
  std::vector<SegmentEntry> entries = registers_.uncommitted.segment_entries();
  for (SegmentEntry& entry : registers_.committed.segment_entries()) entries.push_back(std::move(entry));
  return entries;
}

std::vector<SegmentMeta> SegmentManager::committed_segment_metas() {
  {
    // The exclusive lock ends with this block because std::shared_mutex cannot be downgraded, and
    // a thread that holds it must not lock it again as shared.
    std::unique_lock lock(lock_);
    registers_.committed.remove_empty_segments();
  }
  std::shared_lock lock(lock_);
  return registers_.committed.segment_metas();
}

std::pair<std::vector<SegmentMeta>, std::vector<SegmentMeta>> SegmentManager::get_mergeable_segments(
    const std::unordered_set<SegmentId>& in_merge) const {
  // One hold covers both lists, so a commit cannot move a segment between them halfway and make it
  // show up twice or not at all.
  std::shared_lock lock(lock_);
  return {registers_.committed.get_mergeable_segments(in_merge),
          registers_.uncommitted.get_mergeable_segments(in_merge)};
}

Result<std::vector<SegmentEntry>> SegmentManager::start_merge(const std::vector<SegmentId>& ids) const {
  std::shared_lock lock(lock_);
  const SegmentRegister* source = nullptr;
  if (registers_.uncommitted.contains_all(ids)) {
    source = &registers_.uncommitted;
  } else if (registers_.committed.contains_all(ids)) {
    source = &registers_.committed;
  } else {
    return std::unexpected(
        LumidexError::invalid_argument("Merge operation sent for segments that are not all uncommited or commited."));
  }
  std::vector<SegmentEntry> entries;
  // `get` cannot return nullopt here, since contains_all succeeded under the same hold of the
  // lock.
  for (const SegmentId& id : ids) entries.push_back(*source->get(id));
  return entries;
}

Result<SegmentsStatus> SegmentManager::end_merge(const std::vector<SegmentId>& before_merge_ids,
                                                 SegmentEntry after_merge) {
  std::unique_lock lock(lock_);
  SegmentRegister* target = nullptr;
  SegmentsStatus status;
  // The registers are searched afresh: if a commit ran during the merge, segments that were
  // uncommitted at start_merge are now committed, and the merged one must join them there.
  if (registers_.uncommitted.contains_all(before_merge_ids)) {
    target = &registers_.uncommitted;
    status = SegmentsStatus::Uncommitted;
  } else if (registers_.committed.contains_all(before_merge_ids)) {
    target = &registers_.committed;
    status = SegmentsStatus::Committed;
  } else {
    LUMIDEX_WARN(TARGET, "segment_ids: {}, committed_ids: {}, uncommitted_ids {}", segment_ids_debug(before_merge_ids),
                 segment_ids_debug(registers_.committed.segment_ids()),
                 segment_ids_debug(registers_.uncommitted.segment_ids()));
    LUMIDEX_WARN(TARGET, "couldn't find segment in SegmentManager");
    return std::unexpected(LumidexError::invalid_argument(
        "The segments that were merged could not be found in the SegmentManager. This is not necessarily a bug, and "
        "can happen after a rollback for instance."));
  }
  for (const SegmentId& id : before_merge_ids) target->remove_segment(id);
  target->add_segment_entry(std::move(after_merge));
  return status;
}

}  // namespace lumidex
