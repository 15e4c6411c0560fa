// MurmurHash2, 32-bit, as the term hash table uses it: 4-byte blocks read
// little-endian, initial state seed ^ length, multiplier 0x5BD1E995, shift 24,
// then the standard tail and final mix.
#pragma once

#include <cstdint>
#include <span>

namespace lumidex {

inline constexpr uint32_t TERM_HASH_SEED = 0xC13F64AFu;

constexpr uint32_t murmurhash2(std::span<const uint8_t> key, uint32_t seed = TERM_HASH_SEED) {
  constexpr uint32_t M = 0x5BD1E995u;
  constexpr int R = 24;
  const size_t len = key.size();
  uint32_t h = seed ^ static_cast<uint32_t>(len);
  size_t i = 0;
  for (; i + 4 <= len; i += 4) {
    uint32_t k = static_cast<uint32_t>(key[i]) | static_cast<uint32_t>(key[i + 1]) << 8 |
                 static_cast<uint32_t>(key[i + 2]) << 16 | static_cast<uint32_t>(key[i + 3]) << 24;
    k *= M;
    k ^= k >> R;
    k *= M;
    h *= M;
    h ^= k;
  }
  switch (len - i) {
    case 3: h ^= static_cast<uint32_t>(key[i + 2]) << 16; [[fallthrough]];
    case 2: h ^= static_cast<uint32_t>(key[i + 1]) << 8; [[fallthrough]];
    case 1:
      h ^= static_cast<uint32_t>(key[i]);
      h *= M;
      break;
    default: break;
  }
  h ^= h >> 13;
  h *= M;
  h ^= h >> 15;
  return h;
}

}  // namespace lumidex
