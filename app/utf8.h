// Strict UTF-8 validation: rejects overlong forms, surrogates (U+D800 to
// U+DFFF), code points above U+10FFFF and truncated sequences.
#pragma once

#include <string_view>

namespace quarvix {

bool is_valid_utf8(std::string_view bytes);

}  // namespace quarvix
