// SimpleTokenizer: maximal runs of alphanumeric characters (char_class.h);
// every other character separates tokens and is dropped. Positions count
// tokens from 0; offsets are byte offsets into the text.
#pragma once

#include <cstddef>

#include "engine/tokenizer/tokenizer.h"

namespace lumidex {

class SimpleTokenizer final : public Tokenizer {
 public:
  BoxTokenStream token_stream(std::string_view text) const override;
  // The tokens of `token_stream(text)` filtered by RemoveLongFilter(limit),
  // then LowerCaser, made by one stream: the chain most fields use, without
  // two virtual calls and a second pass over the bytes per token.
  static BoxTokenStream lowercased_token_stream(std::string_view text, size_t length_limit);
  std::unique_ptr<Tokenizer> box_clone() const override { return std::make_unique<SimpleTokenizer>(*this); }
};

}  // namespace lumidex
