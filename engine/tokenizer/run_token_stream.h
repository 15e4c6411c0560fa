// A token stream that cuts text into maximal runs of "token" characters.
//
// `Classes` says where a run starts and ends: its static
// `skip(text, pos, in_token)` returns the offset of the first character at or
// after `pos` whose class differs from `in_token` (or the end of the text).
// One token is reused for the whole stream; advance allocates nothing unless a
// token outgrows the reserved room.
#pragma once

#include <string_view>

#include "engine/tokenizer/token.h"
#include "engine/tokenizer/token_stream.h"

namespace lumidex {

template <typename Classes>
class RunTokenStream final : public TokenStream {
 public:
  explicit RunTokenStream(std::string_view text) : text_(text) {}

  bool advance() override {
    token_.text.clear();
    token_.position += 1;  // wraps from the fresh token's maximum to 0
    size_t start = Classes::skip(text_, offset_, false);
    if (start >= text_.size()) {
      offset_ = text_.size();
      return false;
    }
    size_t end = Classes::skip(text_, start, true);
    offset_ = end;
    token_.offset_from = start;
    token_.offset_to = end;
    token_.text.append(text_.data() + start, end - start);
    return true;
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
  std::string_view text_;
  size_t offset_ = 0;
  Token token_;
};

}  // namespace lumidex
