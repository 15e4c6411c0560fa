// SegmentEntry: one segment known to the segment updater: its meta, the set
// of its documents still alive when deletes apply (never, here), and the
// writer's delete cursor.
#pragma once

#include <memory>
#include <optional>
#include <vector>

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

}  // namespace lumidex
