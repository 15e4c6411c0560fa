#include "engine/tokenizer/pre_tokenized_string.h"

#include "engine/common/diagnostic.h"

namespace lumidex {

std::string PreTokenizedString::debug() const {
  return DebugRecord("PreTokenizedString").field("text", text).field("tokens", tokens).finish();
}

}  // namespace lumidex
