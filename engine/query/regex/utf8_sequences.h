// The UTF-8 byte-range sequences of a range of scalar values: each sequence
// is one to four inclusive byte ranges, and together they match exactly the
// UTF-8 encodings of the range's scalar values (surrogates excluded), in
// ascending code-point order. [U+0000, U+10FFFF] gives the nine sequences of
// well-formed UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace lumidex::regex {

struct ByteRange {
  uint8_t low;
  uint8_t high;
  bool operator==(const ByteRange&) const = default;
};

struct Utf8Sequence {
  std::array<ByteRange, 4> ranges;
  uint8_t length;
};

// Appends the sequences of [low, high] (low <= high) to `out`. A range made
// only of surrogates yields nothing.
void utf8_sequences(char32_t low, char32_t high, std::vector<Utf8Sequence>& out);

}  // namespace lumidex::regex
