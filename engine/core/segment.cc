/*
 * Opens a segment's files by turning the kind into a relative path and asking the index's
 * directory for it, handing any directory error back to the caller.
 */
#include "engine/core/segment.h"

namespace lumidex {

Result<FileSlice> Segment::open_read(SegmentFileKind kind) const {
  auto slice = index_.directory().open_read(relative_path(kind));
  if (!slice) return std::unexpected(std::move(slice).error());
  return *std::move(slice);
}

Result<WriteHandle> Segment::open_write(SegmentFileKind kind) const {
  auto handle = index_.directory().open_write(relative_path(kind));
  if (!handle) return std::unexpected(std::move(handle).error());
  return *std::move(handle);
}

}  // namespace lumidex
