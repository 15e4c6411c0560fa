// The compiler: parse tree to a Thompson-style program over bytes.
//
//   Match            the input may end here
//   Jump  x          continue at x
//   Split x, y       continue at both; x is explored first
//   Range lo, hi     consume one byte b with lo <= b <= hi, continue at the next index
//
// For the size limit every instruction counts as INST_SIZE bytes; the check
// runs after every node, so a failing build never holds much more than the
// limit allows.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "engine/query/regex/parse_tree.h"
#include "engine/query/regex/regex.h"

namespace lumidex::regex {

inline constexpr uint64_t INST_SIZE = 24;

struct Inst {
  enum class Kind : uint8_t { Match, Jump, Split, Range };
  Kind kind = Kind::Match;
  uint8_t low = 0;
  uint8_t high = 0;
  uint32_t first = 0;   // Jump target, Split's first branch
  uint32_t second = 0;  // Split's second branch

  bool operator==(const Inst&) const = default;
};

// The program for `root`, ending with Match.
std::expected<std::vector<Inst>, RegexError> compile(const Node& root, uint64_t size_limit);

}  // namespace lumidex::regex
