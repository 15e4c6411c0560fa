// SimpleTokenizer: maximal runs of alphanumeric characters (char_class.h);
// every other character separates tokens and is dropped. Positions count
// tokens from 0; offsets are byte offsets into the text.
#pragma once

#include "engine/tokenizer/tokenizer.h"

namespace lumidex {

class SimpleTokenizer final : public Tokenizer {
 public:
  BoxTokenStream token_stream(std::string_view text) const override;
  std::unique_ptr<Tokenizer> box_clone() const override { return std::make_unique<SimpleTokenizer>(*this); }
};

}  // namespace lumidex
