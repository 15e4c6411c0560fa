// Strict UTF-8 validation for the backend: the engine's validator (rejects
// overlong forms, surrogates, code points above U+10FFFF and cut sequences).
#pragma once

#include <string_view>

#include "engine/common/utf8.h"

namespace quarvix {

inline bool is_valid_utf8(std::string_view bytes) { return lumidex::is_valid_utf8(bytes); }

}  // namespace quarvix
