#include "engine/tokenizer/whitespace_tokenizer.h"

#include "engine/tokenizer/char_class.h"
#include "engine/tokenizer/run_token_stream.h"

namespace lumidex {
namespace {

// The separators are single ASCII bytes and no byte of a multi-byte UTF-8
// character is ASCII, so a byte-wise scan cuts at character boundaries.
struct NonWhitespaceRuns {
  static size_t skip(std::string_view text, size_t pos, bool in_token) {
    while (pos < text.size() && !is_ascii_whitespace(static_cast<uint8_t>(text[pos])) == in_token) ++pos;
    return pos;
  }
};

}  // namespace

BoxTokenStream WhitespaceTokenizer::token_stream(std::string_view text) const {
  return std::make_unique<RunTokenStream<NonWhitespaceRuns>>(text);
}

}  // namespace lumidex
