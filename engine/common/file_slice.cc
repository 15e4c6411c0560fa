/*
 * Implements range-checked slicing and reading, where each slice turns its relative offsets into
 * offsets of the shared handle before asking it for bytes.
 */
#include "engine/common/file_slice.h"

#include "engine/common/assert.h"

namespace lumidex {
namespace {
constexpr const char* kRangeMessage = "assertion failed: byte_range.end <= self.len()";
}

IoResult<OwnedBytes> OwnedBytesHandle::read_bytes(ByteRange range) const {
  LUMIDEX_ASSERT(range.start <= range.end && range.end <= bytes_.len(), kRangeMessage);
  return bytes_.slice(range.start, range.end);
}

FileSlice::FileSlice(std::shared_ptr<const FileHandle> handle) : handle_(std::move(handle)) {
  // Must read handle_, because the parameter has been moved from and is null by now.
  range_ = {0, handle_->len()};
}

FileSlice::FileSlice(OwnedBytes bytes) : FileSlice(std::make_shared<const OwnedBytesHandle>(std::move(bytes))) {}

FileSlice::FileSlice(std::shared_ptr<const FileHandle> handle, ByteRange range)
    : handle_(std::move(handle)), range_(range) {
  LUMIDEX_ASSERT(range.start <= range.end && range.end <= handle_->len(), kRangeMessage);
}

FileSlice FileSlice::slice(ByteRange range) const {
  // Checked against this slice, not the file, so a range cannot reach neighbouring bytes.
  LUMIDEX_ASSERT(range.start <= range.end && range.end <= len(), kRangeMessage);
  // Slicing {2, 8} and then {1, 3} gives {3, 5} of the handle.
  return FileSlice(handle_, {range_.start + range.start, range_.start + range.end});
}

IoResult<OwnedBytes> FileSlice::read_bytes_slice(ByteRange range) const {
  LUMIDEX_ASSERT(range.start <= range.end && range.end <= len(), kRangeMessage);
  return handle_->read_bytes({range_.start + range.start, range_.start + range.end});
}

}  // namespace lumidex
