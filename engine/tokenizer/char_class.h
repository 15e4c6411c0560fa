// Character classes of the tokenizers.
#pragma once

#include <array>
#include <cstdint>

namespace lumidex {

namespace detail {
// ASCII letters and digits.
inline constexpr std::array<bool, 128> ASCII_ALPHANUMERIC = [] {
  std::array<bool, 128> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  return table;
}();
}  // namespace detail

// Non-ASCII: the Unicode Alphabetic property, or general category Nd, Nl or
// No (numeric characters). Tables of the linked ICU.
bool is_unicode_alphanumeric(char32_t c);

// ASCII letters and digits, and for code points 128 and above the Unicode
// rule above.
inline bool is_alphanumeric(char32_t c) {
  if (c < 128) return detail::ASCII_ALPHANUMERIC[c];
  return is_unicode_alphanumeric(c);
}

// Tab, line feed, form feed, carriage return and space (not vertical tab).
constexpr bool is_ascii_whitespace(uint8_t byte) {
  return byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r' || byte == ' ';
}

}  // namespace lumidex
