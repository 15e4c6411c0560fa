// Token: one token of an analyzed text, owned by the stream that produces it
// and overwritten on each step.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

namespace lumidex {

struct Token {
  // Room reserved in a fresh token's text, so that ordinary tokens never
  // make a stream allocate.
  static constexpr size_t RESERVED_TEXT_BYTES = 200;

  Token() { text.reserve(RESERVED_TEXT_BYTES); }

  // Byte offset in the analyzed text where the token starts.
  size_t offset_from = 0;
  // Byte offset one past its end.
  size_t offset_to = 0;
  // Ordinal position in the value. A fresh token holds the largest value so
  // that the first (wrapping) increment gives 0.
  size_t position = std::numeric_limits<size_t>::max();
  // The token's text after filters (may differ from the bytes between the offsets).
  std::string text;
  // Number of positions the token spans.
  size_t position_length = 1;

  // Back to a fresh token's state (a stream restarting on a new text),
  // keeping the text's room.
  void restart() {
    offset_from = 0;
    offset_to = 0;
    position = std::numeric_limits<size_t>::max();
    text.clear();
    position_length = 1;
  }

  bool operator==(const Token&) const = default;
  std::string debug() const;
};

}  // namespace lumidex
