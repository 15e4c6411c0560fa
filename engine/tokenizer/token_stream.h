// TokenStream: a cursor over the tokens of one text.
//
// A stream reuses one token for its whole life: `advance` overwrites it and
// allocates nothing unless a token outgrows the reserved room. A stream
// borrows the text it was made from; the text must outlive it.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "engine/tokenizer/token.h"

namespace lumidex {

class TokenStream {
 public:
  virtual ~TokenStream() = default;

  // Moves to the next token; false when there is none.
  virtual bool advance() = 0;
  // The current token; only meaningful after `advance` returned true.
  virtual const Token& token() const = 0;
  virtual Token& token_mut() = 0;
  // Restarts the stream on `text` as if it had just been made for it,
  // keeping its buffers; false when this kind of stream cannot restart (the
  // caller then makes a new one). Indexing analyzes a few short values per
  // document, and a fresh filter chain costs several allocations each.
  virtual bool reset(std::string_view) { return false; }

  // Advances, then gives the current token, or nullptr at the end.
  const Token* next() { return advance() ? &token() : nullptr; }

  // Calls `consumer` with each remaining token in turn; returns their number.
  template <typename Consumer>
  size_t process(Consumer&& consumer) {
    size_t count = 0;
    while (advance()) {
      consumer(token());
      ++count;
    }
    return count;
  }
};

// An owned stream of any kind.
using BoxTokenStream = std::unique_ptr<TokenStream>;

}  // namespace lumidex
