// TermInfo: where one term's postings and positions lie.
//
// Binary form (28 bytes, little-endian): doc_freq u32, postings start u64,
// postings length u32, positions start u64, positions length u32.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/common/binary_serializable.h"
#include "engine/common/file_slice.h"

namespace lumidex {

struct TermInfo {
  uint32_t doc_freq = 0;
  // Offsets into the field's postings body (after its 8-byte header).
  ByteRange postings_range;
  // Offsets into the field's positions section; empty without positions.
  ByteRange positions_range;

  static constexpr size_t SERIALIZED_LEN = 28;

  // `TermInfo { doc_freq: 1, postings_range: 0..3, positions_range: 0..0 }`
  std::string debug() const;
  bool operator==(const TermInfo&) const = default;
};

template <>
struct BinarySerializable<TermInfo> {
  // REQUIRES: both range lengths fit 32 bits (stops the process otherwise).
  static void serialize(const TermInfo& info, std::vector<uint8_t>& out);
  static IoResult<TermInfo> deserialize(std::span<const uint8_t>& in);
};

}  // namespace lumidex
