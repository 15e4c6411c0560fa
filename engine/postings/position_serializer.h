// PositionSerializer: writes a field's section of the `.pos` file.
//
// One term's position data, for its stream of m position deltas (all its
// documents, in doc order, tf values each) with k = m div 128 full blocks:
//   VInt k           number of full blocks
//   k bytes          the bit width of each full block, in block order
//   full blocks      128 values each, plain 4-lane bit-packing: 16 * width bytes
//   tail             the remaining m mod 128 values as VInts
// A stream of fewer than 128 values is 0x80 followed by its VInts. Terms lie
// back to back in increasing term order; a term's TermInfo gives its range.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/common/io_error.h"
#include "engine/common/writer.h"
#include "engine/postings/bitpacker.h"
#include "engine/postings/postings_constants.h"

namespace lumidex {

class PositionSerializer {
 public:
  explicit PositionSerializer(Write& output);

  // Appends one document's position deltas (exactly its tf values).
  void write_positions_delta(std::span<const uint32_t> deltas);
  // Finishes the term's stream and writes it out.
  IoResult<void> close_term();
  // Writes a whole term's stream already encoded as this serializer encodes
  // it (a merge copies a term's stream that no document left or joined).
  // REQUIRES: no value of the term written yet.
  IoResult<void> write_encoded_term(std::span<const uint8_t> encoded);
  // Bytes written to the section since the field began.
  uint64_t written_bytes() const { return written_bytes_; }
  IoResult<void> close() { return output_.flush(); }

 private:
  void flush_block();

  Write& output_;
  uint64_t written_bytes_ = 0;
  BitPacker4x packer_;
  std::array<uint32_t, POSTINGS_BLOCK_LEN> block_{};
  size_t block_len_ = 0;
  std::vector<uint8_t> positions_buffer_;  // the current term's packed blocks and tail
  std::vector<uint8_t> bit_widths_;
  std::vector<uint8_t> header_;  // block count and widths of the term being written
  std::array<uint8_t, 512> scratch_{};
};

}  // namespace lumidex
