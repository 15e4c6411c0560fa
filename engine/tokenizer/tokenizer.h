// Tokenizer: cuts a text into a token stream.
#pragma once

#include <memory>
#include <string_view>

#include "engine/tokenizer/token_stream.h"

namespace lumidex {

class Tokenizer {
 public:
  virtual ~Tokenizer() = default;
  // A stream over `text`, which it borrows: the text must outlive the stream.
  virtual BoxTokenStream token_stream(std::string_view text) const = 0;
  virtual std::unique_ptr<Tokenizer> box_clone() const = 0;
};

}  // namespace lumidex
