// The regular-expression parser: pattern text to parse tree.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "engine/query/regex/parse_tree.h"
#include "engine/query/regex/regex.h"

namespace lumidex::regex {

// The deepest tree the parser builds (groups, repetitions, concatenations
// and alternations each add a level; so do nested classes). Deeper patterns
// are syntax errors, which keeps every recursive walk of the tree shallow.
inline constexpr uint32_t NEST_LIMIT = 250;

// Unicode-aware, case-sensitive unless switched inline, "." not matching a
// line feed. Errors have the reason Syntax.
std::expected<Node, RegexError> parse(std::string_view pattern);

}  // namespace lumidex::regex
