// SegmentEntry: one segment known to the segment updater: its meta, the set
// of its documents still alive when deletes apply (never, here), and the
// writer's delete cursor.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "engine/common/error.h"
#include "engine/core/segment_meta.h"
#include "engine/indexer/delete_queue.h"

namespace lumidex {

class SegmentEntry {
 public:
  SegmentEntry(SegmentMeta meta, DeleteCursor delete_cursor,
               std::optional<std::shared_ptr<const std::vector<bool>>> alive_bitset = std::nullopt)
      : meta_(std::move(meta)), delete_cursor_(delete_cursor), alive_bitset_(std::move(alive_bitset)) {}

  const SegmentMeta& meta() const { return meta_; }
  void set_meta(SegmentMeta meta) { meta_ = std::move(meta); }
  const SegmentId& segment_id() const { return meta_.id(); }
  DeleteCursor& delete_cursor() { return delete_cursor_; }
  const std::optional<std::shared_ptr<const std::vector<bool>>>& alive_bitset() const { return alive_bitset_; }

 private:
  SegmentMeta meta_;
  DeleteCursor delete_cursor_;
  std::optional<std::shared_ptr<const std::vector<bool>>> alive_bitset_;
};

// Brings an entry's deletes up to `target` (commits and merges do this
// first). No delete operation is ever queued, so every cursor is already at
// the end and nothing changes.
inline Result<void> advance_deletes(SegmentEntry& entry, Opstamp target) {
  if (entry.meta().delete_opstamp() == target) return {};
  if (!entry.alive_bitset() && !entry.delete_cursor().get()) return {};
  return std::unexpected(LumidexError::internal_error("deletes by term are not supported"));
}

}  // namespace lumidex
