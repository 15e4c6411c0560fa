/*
 * Walks text one decoded step at a time, either stopping at the first invalid byte or copying good
 * sequences and substituting bad bytes.
 */
#include "engine/common/utf8.h"

namespace lumidex {

bool is_valid_utf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    utf8::Decoded c = utf8::decode(text, pos);
    if (!c.valid) return false;
    pos += c.length;
  }
  return true;
}

std::string utf8_lossy(std::span<const uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    utf8::Decoded c = utf8::decode(text, pos);
    if (c.valid) {
      out.append(text.substr(pos, c.length));
    } else {
      utf8::append(out, utf8::REPLACEMENT);
    }
    // An invalid step has length 1, so E2 82 41 gives two replacement characters and then `A`.
    pos += c.length;
  }
  return out;
}

}  // namespace lumidex
