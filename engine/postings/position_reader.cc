/*
 * Reads a term's position stream by index, decoding one block at a time. Opening splits the bytes
 * into widths and packed data and checks that they agree, and later skips rely on that check. A
 * read moves the front forward over whole blocks, decodes the block at the front into a buffer,
 * and copies from there. The front only moves forward, so an earlier offset first restores the
 * untouched copies of both ranges.
 */
#include "engine/postings/position_reader.h"

#include <algorithm>

#include "engine/common/try.h"
#include "engine/common/vint.h"

namespace lumidex {
namespace {

LumidexError corrupted(std::string comment) { return DataCorruption::comment_only(std::move(comment)); }

}  // namespace

Result<PositionReader> PositionReader::open(OwnedBytes bytes) {
  auto cursor = bytes.as_slice();
  uint64_t num_blocks = LUMIDEX_TRY(VInt::deserialize(cursor));
  size_t header_len = bytes.len() - cursor.size();
  // Each width takes one byte, so this bound keeps both slices below inside the data.
  if (num_blocks > cursor.size()) return std::unexpected(corrupted("position block count beyond the term's data"));
  OwnedBytes widths = bytes.slice(header_len, header_len + num_blocks);
  OwnedBytes positions = bytes.slice_from(header_len + num_blocks);
  uint64_t packed_len = 0;
  for (uint8_t width : widths.as_slice()) {
    if (width > 32) return std::unexpected(corrupted("position block width above 32"));
    packed_len += BitPacker4x::compressed_block_size(width);
  }
  if (packed_len > positions.len()) return std::unexpected(corrupted("position blocks longer than the term's data"));
  // A tail value takes at least one byte, hence a bound and not a length: 130 values in one
  // width-1 block plus a 3-byte tail give 128 + 3 = 131.
  uint64_t max_stream_len = widths.len() * POSTINGS_BLOCK_LEN + (positions.len() - packed_len);
  return PositionReader(std::move(widths), std::move(positions), max_stream_len);
}

// Members initialize in declaration order, so the working ranges are copied before the parameters
// are moved into the originals.
PositionReader::PositionReader(OwnedBytes bit_widths, OwnedBytes positions, uint64_t max_stream_len)
    : bit_widths_(bit_widths),
      positions_(positions),
      original_bit_widths_(std::move(bit_widths)),
      original_positions_(std::move(positions)),
      max_stream_len_(max_stream_len) {}

void PositionReader::restart() {
  bit_widths_ = original_bit_widths_;
  positions_ = original_positions_;
  anchor_offset_ = 0;
  block_loaded_ = false;
}

Result<void> PositionReader::skip_blocks(uint64_t count) {
  if (count == 0) return {};
  // Past the full blocks lies only the tail (fewer than 128 values).
  if (count > bit_widths_.len()) return std::unexpected(corrupted("position offset beyond the term's positions"));
  uint64_t bytes = 0;
  for (size_t i = 0; i < count; ++i) bytes += BitPacker4x::compressed_block_size(bit_widths_[i]);
  bit_widths_.advance(count);
  positions_.advance(bytes);  // within range: checked against the widths at open
  anchor_offset_ += count * POSTINGS_BLOCK_LEN;
  block_loaded_ = false;
  return {};
}

// Decodes the block at the front without consuming it, so the next skip still counts it. If a tail
// value is cut short, block_loaded_ stays false and a later read decodes again.
Result<void> PositionReader::load_block() {
  if (!bit_widths_.is_empty()) {
    packer_.decompress(positions_.as_slice(), buffer_, bit_widths_[0]);
    loaded_len_ = POSTINGS_BLOCK_LEN;
  } else {
    auto cursor = positions_.as_slice();
    loaded_len_ = 0;
    while (loaded_len_ < POSTINGS_BLOCK_LEN && !cursor.empty()) {
      auto value = read_u32_vint(cursor);
      if (!value) return std::unexpected(corrupted("position data ends inside a value"));
      buffer_[loaded_len_++] = *value;
    }
  }
  block_loaded_ = true;
  return {};
}

// For offset 300 from a fresh start, 300 / 128 skips 2 blocks, the anchor becomes 256 and copying
// starts at buffer index 44. An error may leave the front part of output already filled.
Result<void> PositionReader::read(uint64_t offset, std::span<uint32_t> output) {
  // Without this, the unsigned subtraction below would wrap around.
  if (offset < anchor_offset_) restart();
  while (!output.empty()) {
    uint64_t blocks_ahead = (offset - anchor_offset_) / POSTINGS_BLOCK_LEN;
    if (blocks_ahead > 0 || !block_loaded_) {
      LUMIDEX_TRY_VOID(skip_blocks(blocks_ahead));
      LUMIDEX_TRY_VOID(load_block());
    }
    size_t in_block = static_cast<size_t>(offset - anchor_offset_);
    if (in_block >= loaded_len_) return std::unexpected(corrupted("position offset beyond the term's positions"));
    size_t n = std::min(loaded_len_ - in_block, output.size());
    std::copy_n(buffer_.begin() + in_block, n, output.begin());
    output = output.subspan(n);
    offset += n;
  }
  return {};
}

}  // namespace lumidex
