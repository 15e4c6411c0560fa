// Pre-tokenized text: a text that carries its own tokens, played back
// unchanged instead of running an analyzer.
#pragma once

#include <string>
#include <vector>

#include "engine/tokenizer/token.h"
#include "engine/tokenizer/token_stream.h"

namespace lumidex {

struct PreTokenizedString {
  std::string text;
  std::vector<Token> tokens;

  bool operator==(const PreTokenizedString&) const = default;
  std::string debug() const;
};

// A stream over the tokens of `value`, which it borrows.
class PreTokenizedStream final : public TokenStream {
 public:
  explicit PreTokenizedStream(const PreTokenizedString& value) : tokens_(&value.tokens) {}

  bool advance() override {
    if (next_ >= tokens_->size()) return false;
    token_ = (*tokens_)[next_++];
    return true;
  }
  const Token& token() const override { return token_; }
  Token& token_mut() override { return token_; }

 private:
  const std::vector<Token>* tokens_;
  size_t next_ = 0;
  Token token_;
};

}  // namespace lumidex
