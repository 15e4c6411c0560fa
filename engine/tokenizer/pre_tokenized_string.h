// Pre-tokenized text: a text that carries its own tokens, played back
// unchanged instead of running an analyzer.
//
// JSON form, members in this order:
//   {"text": <text>, "tokens": [{"offset_from": n, "offset_to": n,
//    "position": n, "text": <text>, "position_length": n}, ...]}
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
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

nlohmann::ordered_json pre_tokenized_to_json(const PreTokenizedString& value);
// Absent when `text` is not JSON of that form (every member required, the
// numbers unsigned integers).
std::optional<PreTokenizedString> pre_tokenized_from_json_text(std::string_view text);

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
