#include "engine/tokenizer/simple_tokenizer.h"

#include "engine/common/utf8.h"
#include "engine/tokenizer/char_class.h"
#include "engine/tokenizer/lower_caser.h"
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

// Runs of at least `length_limit_` bytes are skipped (their positions
// kept, as RemoveLongFilter keeps them); the others are lowercased while
// they are copied into the token, as LowerCaser would rewrite them.
class LowercasedRunStream final : public TokenStream {
 public:
  LowercasedRunStream(std::string_view text, size_t length_limit) : text_(text), length_limit_(length_limit) {}

  bool advance() override {
    token_.text.clear();
    while (true) {
      token_.position += 1;  // wraps from the fresh token's maximum to 0
      const size_t start = AlphanumericRuns::skip(text_, offset_, false);
      if (start >= text_.size()) {
        offset_ = text_.size();
        return false;
      }
      const size_t end = AlphanumericRuns::skip(text_, start, true);
      offset_ = end;
      if (end - start >= length_limit_) continue;
      token_.offset_from = start;
      token_.offset_to = end;
      append_lowercased(text_.substr(start, end - start));
      return true;
    }
  }
  bool reset(std::string_view text) override {
    text_ = text;
    offset_ = 0;
    token_.restart();
    return true;
  }
  const Token& token() const override { return token_; }
  Token& token_mut() override { return token_; }

 private:
  void append_lowercased(std::string_view run) {
    std::string& text = token_.text;
    text.resize(run.size());
    char* out = text.data();
    uint8_t seen = 0;
    for (size_t i = 0; i < run.size(); ++i) {
      const auto byte = static_cast<uint8_t>(run[i]);
      seen |= byte;
      out[i] = static_cast<char>(static_cast<unsigned>(byte - 'A') < 26u ? byte + ('a' - 'A') : byte);
    }
    if (seen < 0x80) return;
    // Not ASCII: character by character, as LowerCaser does it.
    text.clear();
    append_lowercased_text(run, text);
  }

  std::string_view text_;
  size_t offset_ = 0;
  size_t length_limit_;
  Token token_;
};

}  // namespace

BoxTokenStream SimpleTokenizer::token_stream(std::string_view text) const {
  return std::make_unique<RunTokenStream<AlphanumericRuns>>(text);
}

BoxTokenStream SimpleTokenizer::lowercased_token_stream(std::string_view text, size_t length_limit) {
  return std::make_unique<LowercasedRunStream>(text, length_limit);
}

}  // namespace lumidex
