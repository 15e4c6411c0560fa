/*
 * Collects a term's deltas into blocks of 128, packs a block as soon as it is full, and leaves the
 * rest for VInts. The block count and widths come first in the output but are known last, so
 * packed data waits in memory until the term is closed. An already encoded term bypasses the
 * buffers and must not be mixed with pending values.
 */
#include "engine/postings/position_serializer.h"

#include <algorithm>

#include "engine/common/assert.h"
#include "engine/common/try.h"
#include "engine/common/vint.h"

namespace lumidex {

PositionSerializer::PositionSerializer(Write& output) : output_(output) { positions_buffer_.reserve(128000); }

void PositionSerializer::write_positions_delta(std::span<const uint32_t> deltas) {
  while (!deltas.empty()) {
    size_t n = std::min(POSTINGS_BLOCK_LEN - block_len_, deltas.size());
    std::copy_n(deltas.begin(), n, block_.begin() + block_len_);
    block_len_ += n;
    deltas = deltas.subspan(n);
    // Flushing at once keeps block_len_ below 128 between calls, so the flush in close_term can
    // only produce a tail, empty when the count is a multiple of 128.
    if (block_len_ == POSTINGS_BLOCK_LEN) flush_block();
  }
}

void PositionSerializer::flush_block() {
  if (block_len_ == POSTINGS_BLOCK_LEN) {
    uint8_t num_bits = packer_.num_bits(block_);
    size_t len = packer_.compress(block_, scratch_, num_bits);
    positions_buffer_.insert(positions_buffer_.end(), scratch_.begin(), scratch_.begin() + len);
    bit_widths_.push_back(num_bits);
  } else {
    for (size_t i = 0; i < block_len_; ++i) VInt::serialize_into_vec(block_[i], positions_buffer_);
  }
  block_len_ = 0;
}

IoResult<void> PositionSerializer::write_encoded_term(std::span<const uint8_t> encoded) {
  LUMIDEX_ASSERT(block_len_ == 0 && positions_buffer_.empty() && bit_widths_.empty(),
                 "assertion failed: an encoded term is written whole");
  LUMIDEX_TRY_VOID(output_.write_all(encoded));
  written_bytes_ += encoded.size();
  return {};
}

IoResult<void> PositionSerializer::close_term() {
  flush_block();
  header_.clear();  // reused: no allocation per term
  VInt::serialize_into_vec(bit_widths_.size(), header_);
  header_.insert(header_.end(), bit_widths_.begin(), bit_widths_.end());
  LUMIDEX_TRY_VOID(output_.write_all(header_));
  LUMIDEX_TRY_VOID(output_.write_all(positions_buffer_));
  // Counted only after both writes succeed, since a failed write returns earlier.
  written_bytes_ += header_.size() + positions_buffer_.size();
  positions_buffer_.clear();
  bit_widths_.clear();
  return {};
}

}  // namespace lumidex
