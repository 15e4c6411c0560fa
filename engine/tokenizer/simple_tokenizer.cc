#include "engine/tokenizer/simple_tokenizer.h"

#include "engine/common/utf8.h"
#include "engine/tokenizer/char_class.h"
#include "engine/tokenizer/run_token_stream.h"

namespace lumidex {
namespace {

// Tokens are runs of alphanumeric characters; ASCII is classified by table,
// the rest through the Unicode properties.
struct AlphanumericRuns {
  static size_t skip(std::string_view text, size_t pos, bool alphanumeric) {
    while (pos < text.size()) {
      const auto byte = static_cast<uint8_t>(text[pos]);
      if (byte < 0x80) {
        if (detail::ASCII_ALPHANUMERIC[byte] != alphanumeric) return pos;
        ++pos;
        continue;
      }
      utf8::Decoded c = utf8::decode(text, pos);
      if ((c.valid && is_unicode_alphanumeric(c.code_point)) != alphanumeric) return pos;
      pos += c.length;
    }
    return pos;
  }
};

}  // namespace

BoxTokenStream SimpleTokenizer::token_stream(std::string_view text) const {
  return std::make_unique<RunTokenStream<AlphanumericRuns>>(text);
}

}  // namespace lumidex
