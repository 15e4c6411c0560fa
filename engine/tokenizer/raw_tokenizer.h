// RawTokenizer: exactly one token, the whole text (also when it is empty).
#pragma once

#include "engine/tokenizer/tokenizer.h"

namespace lumidex {

class RawTokenizer final : public Tokenizer {
 public:
  BoxTokenStream token_stream(std::string_view text) const override;
  std::unique_ptr<Tokenizer> box_clone() const override { return std::make_unique<RawTokenizer>(*this); }
};

}  // namespace lumidex
