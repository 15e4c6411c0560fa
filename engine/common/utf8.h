// The engine's one UTF-8 decoder and validator (tokenizers, stored texts,
// file names, keys in messages).
//
// Well-formed means what the Unicode standard calls well-formed: no overlong
// forms, no surrogates (U+D800 to U+DFFF), nothing above U+10FFFF, no cut
// sequence. Nothing may read past the end when text is not well-formed: a
// byte that does not start a well-formed sequence decodes as U+FFFD with
// length 1, so scanning always moves forward.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lumidex::utf8 {

struct Decoded {
  char32_t code_point;
  uint8_t length;  // bytes consumed, 1 to 4
  bool valid;
};

inline constexpr char32_t REPLACEMENT = 0xFFFD;

inline bool is_continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Decodes the character starting at `text[pos]`. REQUIRES: pos < text.size().
inline Decoded decode(std::string_view text, size_t pos) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data()) + pos;
  const size_t left = text.size() - pos;
  const uint8_t b0 = p[0];
  constexpr Decoded invalid{REPLACEMENT, 1, false};
  if (b0 < 0x80) return {b0, 1, true};
  if (b0 < 0xC2) return invalid;  // continuation byte or overlong lead
  if (b0 < 0xE0) {
    if (left < 2 || !is_continuation(p[1])) return invalid;
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (p[1] & 0x3F)), 2, true};
  }
  if (b0 < 0xF0) {
    if (left < 3 || !is_continuation(p[1]) || !is_continuation(p[2])) return invalid;
    // No overlong forms (E0 80..9F) and no surrogates (ED A0..BF).
    if ((b0 == 0xE0 && p[1] < 0xA0) || (b0 == 0xED && p[1] > 0x9F)) return invalid;
    return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)), 3, true};
  }
  if (b0 < 0xF5) {
    if (left < 4 || !is_continuation(p[1]) || !is_continuation(p[2]) || !is_continuation(p[3])) return invalid;
    // No overlong forms (F0 80..8F) and nothing above U+10FFFF (F4 90..).
    if ((b0 == 0xF0 && p[1] < 0x90) || (b0 == 0xF4 && p[1] > 0x8F)) return invalid;
    return {static_cast<char32_t>(((b0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F)),
            4, true};
  }
  return invalid;
}

// Appends the UTF-8 bytes of a valid code point.
inline void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace lumidex::utf8

namespace lumidex {

// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
inline bool is_valid_utf8(std::span<const uint8_t> bytes) {
  return is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The bytes as UTF-8, each byte that does not start a well-formed sequence
// replaced by U+FFFD.
std::string utf8_lossy(std::span<const uint8_t> bytes);

}  // namespace lumidex
