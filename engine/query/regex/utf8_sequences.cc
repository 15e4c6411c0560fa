#include "engine/query/regex/utf8_sequences.h"

#include <utility>

namespace lumidex::regex {
namespace {

int encode(char32_t c, uint8_t* out) {
  if (c < 0x80) {
    out[0] = static_cast<uint8_t>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
  out[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
  return 4;
}

// The largest scalar value of each encoded length.
constexpr char32_t MAX_OF_LENGTH[] = {0x7F, 0x7FF, 0xFFFF};

}  // namespace

void utf8_sequences(char32_t low, char32_t high, std::vector<Utf8Sequence>& out) {
  if (low == high) {
    // One character, the common case of literals: its own encoding.
    if (low >= 0xD800 && low <= 0xDFFF) return;
    uint8_t bytes[4];
    Utf8Sequence sequence{};
    sequence.length = static_cast<uint8_t>(encode(low, bytes));
    for (int i = 0; i < sequence.length; ++i) sequence.ranges[i] = {bytes[i], bytes[i]};
    out.push_back(sequence);
    return;
  }
  // Pending ranges; the lower half of a split is pushed last so that it is
  // taken first, which keeps the output in ascending order.
  std::vector<std::pair<char32_t, char32_t>> stack{{low, high}};
  while (!stack.empty()) {
    auto [start, end] = stack.back();
    stack.pop_back();
    while (true) {
      if (start <= 0xDFFF && end >= 0xD800) {
        // Cut the surrogates out.
        if (end > 0xDFFF) stack.emplace_back(0xE000, end);
        if (start >= 0xD800) break;
        end = 0xD7FF;
        continue;
      }
      bool split = false;
      for (char32_t max : MAX_OF_LENGTH) {
        if (start <= max && max < end) {
          stack.emplace_back(max + 1, end);
          end = max;
          split = true;
          break;
        }
      }
      if (split) continue;
      if (end <= 0x7F) {
        out.push_back({{ByteRange{static_cast<uint8_t>(start), static_cast<uint8_t>(end)}}, 1});
        break;
      }
      // Split until all bytes but a trailing run of full continuation ranges agree.
      for (int i = 1; i < 4; ++i) {
        char32_t mask = (char32_t{1} << (6 * i)) - 1;
        if ((start & ~mask) != (end & ~mask)) {
          if ((start & mask) != 0) {
            stack.emplace_back((start | mask) + 1, end);
            end = start | mask;
            split = true;
            break;
          }
          if ((end & mask) != mask) {
            stack.emplace_back(end & ~mask, end);
            end = (end & ~mask) - 1;
            split = true;
            break;
          }
        }
      }
      if (split) continue;
      uint8_t a[4];
      uint8_t b[4];
      int n = encode(start, a);
      encode(end, b);
      Utf8Sequence sequence{};
      sequence.length = static_cast<uint8_t>(n);
      for (int i = 0; i < n; ++i) sequence.ranges[i] = {a[i], b[i]};
      out.push_back(sequence);
      break;
    }
  }
}

}  // namespace lumidex::regex
