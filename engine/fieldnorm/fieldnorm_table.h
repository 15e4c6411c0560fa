// The fieldnorm code: a token count squeezed into one byte.
//
// 256 strictly increasing u32 values, value(0) = 0, value(255) = 2013265944.
// Ids below 24 stand for themselves; above, with k = id - 24, bits = k & 7 and
// shift = (k >> 3) - 1, the value is 24 + bits (shift = -1) or
// 24 + ((bits | 8) << shift): a 3-bit mantissa above an exact range, so counts
// 0 to 40 are exact and the step doubles every 8 ids after that. The table is
// part of the format: changing it changes every stored norm.
#pragma once

#include <array>
#include <cstdint>

namespace lumidex {

namespace fieldnorm_detail {
constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t id = 0; id < 256; ++id) {
    if (id < 24) {
      table[id] = id;
      continue;
    }
    uint32_t k = id - 24;
    uint32_t bits = k & 7;
    int shift = static_cast<int>(k >> 3) - 1;
    table[id] = shift < 0 ? 24 + bits : 24 + ((bits | 8) << shift);
  }
  return table;
}
}  // namespace fieldnorm_detail

inline constexpr std::array<uint32_t, 256> FIELD_NORMS_TABLE = fieldnorm_detail::make_table();

static_assert(FIELD_NORMS_TABLE[0] == 0);
static_assert(FIELD_NORMS_TABLE[41] == 42);
static_assert(FIELD_NORMS_TABLE[255] == 2013265944);

constexpr uint32_t norm_value_of(uint8_t id) { return FIELD_NORMS_TABLE[id]; }

// The largest id whose value is <= `value`.
constexpr uint8_t norm_id_of(uint32_t value) {
  // Binary search for the insertion point: the first id whose value exceeds `value`.
  uint32_t lo = 0;
  uint32_t hi = 256;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (FIELD_NORMS_TABLE[mid] <= value) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return static_cast<uint8_t>(lo - 1);  // lo >= 1 since value(0) = 0
}

}  // namespace lumidex
