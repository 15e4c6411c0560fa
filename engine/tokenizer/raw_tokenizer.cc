/*
 * Emits the whole text as one token, filled in by the constructor. The text is copied there, so
 * the stream keeps no view of the caller's buffer; consumed_ lets only the first advance succeed.
 */
#include "engine/tokenizer/raw_tokenizer.h"

namespace lumidex {
namespace {

class RawTokenStream final : public TokenStream {
 public:
  explicit RawTokenStream(std::string_view text) {
    token_.offset_from = 0;
    token_.offset_to = text.size();
    token_.position = 0;
    token_.text.assign(text);
  }

  bool advance() override {
    bool result = !consumed_;
    consumed_ = true;
    return result;
  }
  const Token& token() const override { return token_; }
  Token& token_mut() override { return token_; }

 private:
  Token token_;
  bool consumed_ = false;
};

}  // namespace

BoxTokenStream RawTokenizer::token_stream(std::string_view text) const {
  return std::make_unique<RawTokenStream>(text);
}

}  // namespace lumidex
