#include "engine/tokenizer/whitespace_tokenizer.h"

#include "engine/tokenizer/char_class.h"

namespace lumidex {
namespace {

// The separators are single ASCII bytes and no byte of a multi-byte UTF-8
// character is ASCII, so a byte-wise scan cuts at character boundaries.
class WhitespaceTokenStream final : public TokenStream {
 public:
  explicit WhitespaceTokenStream(std::string_view text) : text_(text) {}

  bool advance() override {
    token_.text.clear();
    token_.position += 1;
    size_t start = offset_;
    while (start < text_.size() && is_ascii_whitespace(static_cast<uint8_t>(text_[start]))) ++start;
    if (start >= text_.size()) {
      offset_ = text_.size();
      return false;
    }
    size_t end = start;
    while (end < text_.size() && !is_ascii_whitespace(static_cast<uint8_t>(text_[end]))) ++end;
    offset_ = end;
    token_.offset_from = start;
    token_.offset_to = end;
    token_.text.append(text_.data() + start, end - start);
    return true;
  }
  const Token& token() const override { return token_; }
  Token& token_mut() override { return token_; }

 private:
  std::string_view text_;
  size_t offset_ = 0;
  Token token_;
};

}  // namespace

BoxTokenStream WhitespaceTokenizer::token_stream(std::string_view text) const {
  return std::make_unique<WhitespaceTokenStream>(text);
}

}  // namespace lumidex
