// TokenFilter: wraps a token stream into one that drops or rewrites tokens.
#pragma once

#include <memory>

#include "engine/tokenizer/token_stream.h"

namespace lumidex {

class TokenFilter {
 public:
  virtual ~TokenFilter() = default;
  virtual BoxTokenStream transform(BoxTokenStream stream) const = 0;
  virtual std::unique_ptr<TokenFilter> box_clone() const = 0;
};

}  // namespace lumidex
