// The parse tree of a regular expression, as the compiler consumes it.
//
// Classes arrive resolved: a sorted list of disjoint inclusive ranges with
// negation, set operations and case folding already applied. Literals are
// runs of scalar values sharing one case-insensitivity flag. Every node
// records its height, which the parser bounds, so walking the tree by
// recursion (compiling, matching, destroying) has a bounded depth.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumidex::regex {

enum class NodeKind : uint8_t {
  Empty,
  Literal,                // chars, case_insensitive
  AnyChar,                // any scalar value
  AnyCharExceptLineFeed,  // any scalar value but U+000A
  Class,                  // ranges of scalar values
  ByteLiteral,            // bytes
  AnyByte,                // except_line_feed
  ByteClass,              // ranges of bytes
  Anchor,                 // anchor
  WordBoundary,           // boundary
  Group,                  // capturing, name, children[0]
  Repetition,             // repetition, min, max, greedy, children[0]
  Concat,                 // children
  Alternation,            // children
};

enum class AnchorKind : uint8_t { StartLine, EndLine, StartText, EndText };
enum class WordBoundaryKind : uint8_t { Unicode, UnicodeNegate, Ascii, AsciiNegate };
enum class RepetitionKind : uint8_t { ZeroOrOne, ZeroOrMore, OneOrMore, Counted };

struct ClassRange {
  char32_t low;
  char32_t high;
  bool operator==(const ClassRange&) const = default;
};

struct Node {
  NodeKind kind = NodeKind::Empty;
  std::vector<char32_t> chars;
  bool case_insensitive = false;
  std::vector<ClassRange> ranges;
  std::vector<uint8_t> bytes;
  bool except_line_feed = false;
  AnchorKind anchor = AnchorKind::StartText;
  WordBoundaryKind boundary = WordBoundaryKind::Unicode;
  bool capturing = false;
  std::optional<std::string> name;
  RepetitionKind repetition = RepetitionKind::ZeroOrOne;
  uint32_t min = 0;
  std::optional<uint32_t> max;
  bool greedy = true;
  std::vector<Node> children;
  // 1 for a leaf, else 1 + the largest height of the children.
  uint32_t height = 1;
};

}  // namespace lumidex::regex
