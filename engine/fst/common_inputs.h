// The 63 frequent input bytes that have a one-byte code (1 to 63), so that a
// node with a single transition can keep its input inside its state byte.
// Code k is the k-th character of COMMON_INPUTS; every other byte has code 0.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace lumidex::fst {

inline constexpr std::string_view COMMON_INPUTS = "te/oasripcnw.hlm-du012g=:bf3y5&_4v9678k%?xCDASFIBEjPTzRNM+LOqHG";
static_assert(COMMON_INPUTS.size() == 63);

namespace detail {
constexpr std::array<uint8_t, 256> make_codes() {
  std::array<uint8_t, 256> codes{};
  for (size_t i = 0; i < COMMON_INPUTS.size(); ++i) codes[static_cast<uint8_t>(COMMON_INPUTS[i])] = i + 1;
  return codes;
}
inline constexpr std::array<uint8_t, 256> COMMON_CODES = make_codes();
}  // namespace detail

// 1..63 for a common byte, else 0.
constexpr uint8_t common_idx(uint8_t input) { return detail::COMMON_CODES[input]; }

// REQUIRES: 1 <= code <= 63.
constexpr uint8_t common_input(uint8_t code) { return static_cast<uint8_t>(COMMON_INPUTS[code - 1]); }

}  // namespace lumidex::fst
