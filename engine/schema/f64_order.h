// Order-preserving 64-bit image of a float.
//
// For the bit pattern b of an f64: when the sign bit is set all bits are
// flipped, otherwise only the sign bit is set. Unsigned comparison of the
// images then orders the floats (-0.0 -> 0x7FFFFFFFFFFFFFFF sorts just below
// +0.0 -> 0x8000000000000000). The mapping is a bijection on bit patterns,
// NaN payloads included.
#pragma once

#include <bit>
#include <cstdint>

namespace lumidex {

constexpr uint64_t f64_to_u64(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const uint64_t sign_extended = static_cast<uint64_t>(static_cast<int64_t>(bits) >> 63);
  return bits ^ (sign_extended | 0x8000000000000000ULL);
}

constexpr double u64_to_f64(uint64_t image) {
  // An image with the top bit set came from a non-negative float.
  const uint64_t bits = (image & 0x8000000000000000ULL) ? (image ^ 0x8000000000000000ULL) : ~image;
  return std::bit_cast<double>(bits);
}

}  // namespace lumidex
