// PositionReader: reads one term's position stream (layout in
// position_serializer.h) by stream index.
//
// Blocks are skipped by their widths without decoding; at most one block is
// decoded at a time. Reading backwards restarts from the term's first block.
// Damaged data is an error value, never a read past the term's range: widths
// above 32 or packed blocks longer than the data are refused when opening, a
// tail cut inside a VInt or a read past the stream's end when reading.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "engine/common/error.h"
#include "engine/common/owned_bytes.h"
#include "engine/postings/bitpacker.h"
#include "engine/postings/postings_constants.h"

namespace lumidex {

class PositionReader {
 public:
  static Result<PositionReader> open(OwnedBytes bytes);

  // Fills all of `output` with the stream values at offset, offset + 1, ...
  Result<void> read(uint64_t offset, std::span<uint32_t> output);
  // An upper bound of the stream's length: 128 per full block, one per tail byte.
  uint64_t max_stream_len() const { return max_stream_len_; }

 private:
  PositionReader(OwnedBytes bit_widths, OwnedBytes positions, uint64_t max_stream_len);
  void restart();
  // Drops `count` whole blocks from the front.
  Result<void> skip_blocks(uint64_t count);
  Result<void> load_block();

  OwnedBytes bit_widths_;  // remaining
  OwnedBytes positions_;   // remaining
  OwnedBytes original_bit_widths_;
  OwnedBytes original_positions_;
  BitPacker4x packer_;
  std::array<uint32_t, POSTINGS_BLOCK_LEN> buffer_{};
  bool block_loaded_ = false;
  size_t loaded_len_ = 0;  // values in the loaded block (a tail holds fewer than 128)
  uint64_t anchor_offset_ = 0;
  uint64_t max_stream_len_ = 0;  // stream index of the first not-yet-skipped block (the loaded one)
};

}  // namespace lumidex
