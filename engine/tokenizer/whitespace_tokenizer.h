// WhitespaceTokenizer: maximal runs of characters other than ASCII
// whitespace (tab, line feed, form feed, carriage return, space).
#pragma once

#include "engine/tokenizer/tokenizer.h"

namespace lumidex {

class WhitespaceTokenizer final : public Tokenizer {
 public:
  BoxTokenStream token_stream(std::string_view text) const override;
  std::unique_ptr<Tokenizer> box_clone() const override { return std::make_unique<WhitespaceTokenizer>(*this); }
};

}  // namespace lumidex
