// SegmentManager: the uncommitted and committed registers behind one
// reader-writer lock. A segment id is in at most one of the two.
#pragma once

#include <shared_mutex>
#include <unordered_set>
#include <vector>

#include "engine/common/error.h"
#include "engine/indexer/segment_register.h"

namespace lumidex {

enum class SegmentsStatus { Committed, Uncommitted };

class SegmentManager {
 public:
  // Committed segments from `metas`, each with a clone of `cursor`.
  SegmentManager(const std::vector<SegmentMeta>& metas, const DeleteCursor& cursor);

  void add_segment(SegmentEntry entry);
  // Clears both registers and puts every entry of `entries` (as listed by
  // `segment_entries`, then brought up to date) that is still registered in
  // the committed one, in one hold of the lock: a remove_all_segments between
  // the listing and this call is not undone.
  void commit(std::vector<SegmentEntry> entries);
  void remove_all_segments();
  // Uncommitted entries first, then committed ones.
  std::vector<SegmentEntry> segment_entries() const;
  // Drops committed entries without live documents, then lists the committed metas.
  std::vector<SegmentMeta> committed_segment_metas();
  // (committed, uncommitted) metas of the segments not in merge.
  std::pair<std::vector<SegmentMeta>, std::vector<SegmentMeta>> get_mergeable_segments(
      const std::unordered_set<SegmentId>& in_merge) const;
  // The entries of `ids`, all from one register; InvalidArgument otherwise.
  Result<std::vector<SegmentEntry>> start_merge(const std::vector<SegmentId>& ids) const;
  // Replaces `before_merge_ids` with `after_merge` in the register that holds
  // them all; InvalidArgument when neither does.
  Result<SegmentsStatus> end_merge(const std::vector<SegmentId>& before_merge_ids, SegmentEntry after_merge);

 private:
  struct Registers {
    SegmentRegister uncommitted;
    SegmentRegister committed;
  };
  // Guards both registers; never held while taking another lock.
  mutable std::shared_mutex lock_;
  Registers registers_;
};

}  // namespace lumidex
