// ASCII-only text helpers for protocol and configuration words (URI schemes
// and hosts, INI keys, option values), where locale rules must not apply.
#pragma once

#include <string>
#include <string_view>

namespace quarvix {

// `text` with A-Z turned into a-z; every other byte, UTF-8 included, kept.
std::string ascii_lower(std::string_view text);

}  // namespace quarvix
