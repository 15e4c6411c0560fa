// Segment: an index plus the meta of one of its segments, giving access to
// the segment's files through the managed directory (footers added on write,
// checked on read).
#pragma once

#include "engine/core/index.h"

namespace lumidex {

class Segment {
 public:
  Segment(Index index, SegmentMeta meta) : index_(std::move(index)), meta_(std::move(meta)) {}

  const Index& index() const { return index_; }
  const SegmentMeta& meta() const { return meta_; }
  const SegmentId& id() const { return meta_.id(); }
  const Schema& schema() const { return index_.schema(); }

  std::filesystem::path relative_path(SegmentFileKind kind) const { return meta_.relative_path(kind); }
  Result<FileSlice> open_read(SegmentFileKind kind) const;
  Result<WriteHandle> open_write(SegmentFileKind kind) const;
  // The same segment with a new meta whose max_doc is `max_doc`.
  Segment with_max_doc(uint32_t max_doc) const { return Segment(index_, meta_.with_max_doc(max_doc)); }

 private:
  Index index_;
  SegmentMeta meta_;
};

}  // namespace lumidex
