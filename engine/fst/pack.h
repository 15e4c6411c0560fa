// Packed integers: an unsigned value in n bytes (1 to 8), least significant
// byte first. The pack size of v is the smallest n with v < 256^n (0 -> 1).
#pragma once

#include <cstdint>
#include <vector>

namespace lumidex::fst {

constexpr uint8_t pack_size(uint64_t v) {
  uint8_t n = 1;
  while (n < 8 && (v >> (8 * n)) != 0) ++n;
  return n;
}

inline void pack_uint(std::vector<uint8_t>& out, uint64_t v, uint8_t n) {
  for (uint8_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// REQUIRES: n <= 8 and p[0..n) readable.
inline uint64_t unpack_uint(const uint8_t* p, uint8_t n) {
  uint64_t v = 0;
  for (uint8_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace lumidex::fst
