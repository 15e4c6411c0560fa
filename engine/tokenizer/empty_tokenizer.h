// EmptyTokenizer: a stream with no tokens. The analyzer of fields that are
// not indexed, or whose tokenizer name is not registered.
#pragma once

#include "engine/tokenizer/tokenizer.h"

namespace lumidex {

class EmptyTokenizer final : public Tokenizer {
 public:
  BoxTokenStream token_stream(std::string_view text) const override;
  std::unique_ptr<Tokenizer> box_clone() const override { return std::make_unique<EmptyTokenizer>(*this); }
};

}  // namespace lumidex
