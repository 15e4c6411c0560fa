/*
 * Encodes integers by peeling off 7-bit groups from the low end, and decodes them by shifting each
 * group back until a byte with the high bit appears. Both decoders move the caller's span only on
 * success, so a failed read leaves it where it was.
 */
#include "engine/common/vint.h"

namespace lumidex {
namespace {

// 300 leaves 0x2C and carries 2, which ends as 0x82; zero skips the loop and still yields one
// byte. `N` must cover the longest encoding, as nothing checks `n`.
template <size_t N>
size_t encode(uint64_t value, std::array<uint8_t, N>& buffer) {
  size_t n = 0;
  while (value >= 128) {
    buffer[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  }
  buffer[n++] = static_cast<uint8_t>(value | 0x80);
  return n;
}

}  // namespace

void VInt::serialize_into_vec(uint64_t value, std::vector<uint8_t>& out) {
  while (value >= 128) {
    out.push_back(static_cast<uint8_t>(value & 0x7F));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value | 0x80));
}

std::span<const uint8_t> VInt::serialize_into(uint64_t value, std::array<uint8_t, MAX_LEN>& buffer) {
  return {buffer.data(), encode(value, buffer)};
}

IoResult<void> VInt::serialize(uint64_t value, Write& out) {
  std::array<uint8_t, MAX_LEN> buffer;
  return out.write_all(serialize_into(value, buffer));
}

IoResult<uint64_t> VInt::deserialize(std::span<const uint8_t>& in) {
  uint64_t value = 0;
  unsigned shift = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    uint8_t b = in[i];
    // A 64-bit value has 10 groups at most, the tenth holding one bit. More
    // would shift past the word: the bytes are not a VInt we wrote.
    if (shift >= 64 || (shift == 63 && (b & 0x7E) != 0)) {
      return std::unexpected(IoError::invalid_data("Corrupted data. Invalid VInt"));
    }
    // Zero groups at the top are accepted: 00 80 decodes to 0 and uses two bytes.
    value |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (b & 0x80) {
      in = in.subspan(i + 1);
      return value;
    }
    shift += 7;
  }
  return std::unexpected(IoError::invalid_data("Reach end of buffer while reading VInt"));
}

std::span<const uint8_t> serialize_vint_u32(uint32_t value, std::array<uint8_t, 8>& buffer) {
  return {buffer.data(), encode(value, buffer)};
}

IoResult<uint32_t> read_u32_vint(std::span<const uint8_t>& in) {
  uint64_t value = 0;
  size_t limit = in.size() < 5 ? in.size() : 5;
  for (size_t i = 0; i < limit; ++i) {
    uint8_t b = in[i];
    value |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if (b & 0x80) {
      // Five groups carry 35 bits, hence the 64-bit accumulator. A fifth byte of 8F still fits,
      // while 9F sets bit 32 and falls through to the shared error.
      if (value > UINT32_MAX) break;
      in = in.subspan(i + 1);
      return static_cast<uint32_t>(value);
    }
  }
  return std::unexpected(IoError::invalid_data("Corrupted data. Invalid VInt 32"));
}

}  // namespace lumidex
