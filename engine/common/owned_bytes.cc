/*
 * Builds byte views that share one reference-counted buffer: slicing copies the owner and moves
 * the pointer, after the bounds have been asserted.
 */
#include "engine/common/owned_bytes.h"

#include "engine/common/assert.h"

namespace lumidex {

OwnedBytes::OwnedBytes(std::vector<uint8_t> data) {
  auto owner = std::make_shared<const std::vector<uint8_t>>(std::move(data));
  // The pointer is taken once the vector sits in its shared home; moving `owner` below leaves that
  // vector in place.
  data_ = owner->data();
  len_ = owner->size();
  owner_ = std::move(owner);
}

OwnedBytes OwnedBytes::slice(size_t from, size_t to) const {
  LUMIDEX_ASSERT(from <= to && to <= len_, "assertion failed: byte_range.end <= self.len()");
  OwnedBytes out;
  out.owner_ = owner_;
  out.data_ = data_ + from;
  out.len_ = to - from;
  if (out.len_ == 0) out.data_ = data_ ? data_ + from : nullptr;
  return out;
}

std::pair<OwnedBytes, OwnedBytes> OwnedBytes::split(size_t at) const { return {slice(0, at), slice(at, len_)}; }

void OwnedBytes::advance(size_t n) {
  LUMIDEX_ASSERT(n <= len_, "assertion failed: byte_range.end <= self.len()");
  data_ += n;
  len_ -= n;
}

}  // namespace lumidex
