/*
 * Builds a token's debug text through DebugRecord, listing the fields in the order the struct
 * declares them.
 */
#include "engine/tokenizer/token.h"

#include "engine/common/diagnostic.h"

namespace lumidex {

std::string Token::debug() const {
  return DebugRecord("Token")
      .field("offset_from", offset_from)
      .field("offset_to", offset_to)
      .field("position", position)
      .field("text", text)
      .field("position_length", position_length)
      .finish();
}

}  // namespace lumidex
