// Stemmer: English stemming (Snowball, through libstemmer) of lowercase tokens.
#pragma once

#include "engine/tokenizer/token_filter.h"

namespace lumidex {

class Stemmer final : public TokenFilter {
 public:
  // The English stemmer, the only language registered.
  static Stemmer english() { return Stemmer(); }

  BoxTokenStream transform(BoxTokenStream stream) const override;
  std::unique_ptr<TokenFilter> box_clone() const override { return std::make_unique<Stemmer>(*this); }

 private:
  Stemmer() = default;
};

}  // namespace lumidex
