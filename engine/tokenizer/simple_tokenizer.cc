#include "engine/tokenizer/simple_tokenizer.h"

#include "engine/tokenizer/char_class.h"
#include "engine/tokenizer/utf8.h"

namespace lumidex {
namespace {

class SimpleTokenStream final : public TokenStream {
 public:
  explicit SimpleTokenStream(std::string_view text) : text_(text) {}

  bool advance() override {
    token_.text.clear();
    token_.position += 1;  // wraps from the fresh token's maximum to 0
    size_t start = skip(offset_, false);
    if (start >= text_.size()) {
      offset_ = text_.size();
      return false;
    }
    size_t end = skip(start, true);
    offset_ = end;
    token_.offset_from = start;
    token_.offset_to = end;
    token_.text.append(text_.data() + start, end - start);
    return true;
  }
  const Token& token() const override { return token_; }
  Token& token_mut() override { return token_; }

 private:
  // The offset of the first character at or after `pos` whose class is not
  // `alphanumeric`, or the end of the text.
  size_t skip(size_t pos, bool alphanumeric) const {
    while (pos < text_.size()) {
      const auto byte = static_cast<uint8_t>(text_[pos]);
      if (byte < 0x80) {
        if (detail::ASCII_ALPHANUMERIC[byte] != alphanumeric) return pos;
        ++pos;
        continue;
      }
      utf8::Decoded c = utf8::decode(text_, pos);
      if ((c.valid && is_unicode_alphanumeric(c.code_point)) != alphanumeric) return pos;
      pos += c.length;
    }
    return pos;
  }

  std::string_view text_;
  size_t offset_ = 0;
  Token token_;
};

}  // namespace

BoxTokenStream SimpleTokenizer::token_stream(std::string_view text) const {
  return std::make_unique<SimpleTokenStream>(text);
}

}  // namespace lumidex
