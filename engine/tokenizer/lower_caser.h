// LowerCaser: lowercases each token's text.
//
// Pure-ASCII tokens are changed in place (A-Z to a-z). Others are rebuilt
// character by character from each character's full Unicode lowercase
// mapping, taken on its own with no context rule (capital sigma always gives
// small sigma, also at the end of a word). Offsets and positions stay.
#pragma once

#include <string>
#include <string_view>

#include "engine/tokenizer/token_filter.h"

namespace lumidex {

class LowerCaser final : public TokenFilter {
 public:
  BoxTokenStream transform(BoxTokenStream stream) const override;
  std::unique_ptr<TokenFilter> box_clone() const override { return std::make_unique<LowerCaser>(*this); }
};

// Appends the full lowercase mapping of the valid code point `c` to `out`.
void append_lowercase(char32_t c, std::string& out);
// Appends `text` lowercased character by character; a byte that starts no
// valid character is kept as it is.
void append_lowercased_text(std::string_view text, std::string& out);

}  // namespace lumidex
