// VInt: variable-length unsigned integers.
//
// The value is cut into 7-bit groups, least significant first, one group in
// the low bits of each byte. The high bit (0x80) is set on the LAST byte only:
// it terminates the number, it is not a continuation flag.
//   0 -> 80        5 -> 85        127 -> FF       128 -> 00 81
//   300 -> 2C 82   16383 -> 7F FF 16384 -> 00 00 81
//   2^64-1 -> 7F x9, 81   (a u32 takes at most 5 bytes, a u64 at most 10)
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/common/io_error.h"
#include "engine/common/writer.h"

namespace lumidex {

struct VInt {
  static constexpr size_t MAX_LEN = 10;

  // Appends the bytes of `value` to `out`.
  static void serialize_into_vec(uint64_t value, std::vector<uint8_t>& out);
  // Writes the bytes of `value` into `buffer`; returns the used prefix.
  static std::span<const uint8_t> serialize_into(uint64_t value, std::array<uint8_t, MAX_LEN>& buffer);
  static IoResult<void> serialize(uint64_t value, Write& out);
  // Decodes one VInt from the front of `in` and advances it. Fails with
  // InvalidData "Reach end of buffer while reading VInt" when `in` ends first,
  // and with "Corrupted data. Invalid VInt" when it would not fit 64 bits.
  static IoResult<uint64_t> deserialize(std::span<const uint8_t>& in);
};

// A 32-bit value as up to 5 VInt bytes in `buffer`; returns the used prefix.
std::span<const uint8_t> serialize_vint_u32(uint32_t value, std::array<uint8_t, 8>& buffer);

// Decodes one 32-bit VInt from the front of `in` and advances it. The
// terminator must lie within `in` and within 5 bytes, and the value must fit
// 32 bits; otherwise InvalidData "Corrupted data. Invalid VInt 32".
IoResult<uint32_t> read_u32_vint(std::span<const uint8_t>& in);

// Number of bytes VInt takes for `value`.
constexpr size_t vint_len(uint64_t value) {
  size_t n = 1;
  while (value >= 128) {
    value >>= 7;
    ++n;
  }
  return n;
}

}  // namespace lumidex
