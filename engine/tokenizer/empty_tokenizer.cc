/*
 * Hands out a stream whose first advance already fails, so the text is never read and the token
 * keeps its fresh state.
 */
#include "engine/tokenizer/empty_tokenizer.h"

namespace lumidex {
namespace {

class EmptyTokenStream final : public TokenStream {
 public:
  bool advance() override { return false; }
  const Token& token() const override { return token_; }
  Token& token_mut() override { return token_; }

 private:
  Token token_;
};

}  // namespace

BoxTokenStream EmptyTokenizer::token_stream(std::string_view) const { return std::make_unique<EmptyTokenStream>(); }

}  // namespace lumidex
