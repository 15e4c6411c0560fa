// MergeOperation: a decided merge, tracked while it lives: its segments are
// "in merge" and offered to no other merge until the operation is dropped
// (when its merge has ended or failed).
#pragma once

#include <vector>

#include "engine/core/inventory.h"
#include "engine/core/segment_meta.h"

namespace lumidex {

struct InnerMergeOperation {
  // Deletes up to this opstamp are applied to the segments before merging.
  Opstamp target_opstamp = 0;
  std::vector<SegmentId> segment_ids;
};

using MergeOperationInventory = Inventory<InnerMergeOperation>;

class MergeOperation {
 public:
  MergeOperation(MergeOperationInventory& inventory, Opstamp target_opstamp, std::vector<SegmentId> segment_ids)
      : tracked_(inventory.track(InnerMergeOperation{target_opstamp, std::move(segment_ids)})) {}

  Opstamp target_opstamp() const { return tracked_->target_opstamp; }
  const std::vector<SegmentId>& segment_ids() const { return tracked_->segment_ids; }

 private:
  TrackedObject<InnerMergeOperation> tracked_;
};

}  // namespace lumidex
