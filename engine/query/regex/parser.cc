// Supported syntax (Unicode-aware; a pattern always matches a whole key):
//
//   x                    a literal character
//   \. \* \[ \\ \# ...   ASCII punctuation or a space after '\' is literal
//   \n \t \r \f \v \a    control characters
//   \xHH \x{H...}        a character by its code (1 to 8 hex digits in braces)
//   .                    any character but a line feed (any character under s)
//   [abc] [a-z] [^a-z]   classes, ranges, negation; ']' first and '-' first or
//                        last are literal
//   [a[bc]]              nested class (union)
//   [a-z&&[^aeiou]]      intersection; [\w--\d] difference; [a-c~~b-d]
//                        symmetric difference; applied left to right
//   [[:alpha:]] [[:^digit:]]  ASCII classes, inside a class
//   \d \w \s \D \W \S    Unicode digits, word characters, white space, complements
//   \pL \p{L} \p{Greek} \p{Script=Greek} \p{^L} \P{...}
//                        general categories, scripts, binary properties (ICU)
//   (x) (?:x) (?P<n>x) (?<n>x)  capturing, non-capturing, named groups
//   x|y                  alternation; branches may be empty: ab(|c)
//   x? x* x+ x{n} x{n,} x{n,m}  greedy repetitions; a further ? makes them lazy
//   (?flags) (?flags:x)  set flags for the rest of the group, or for x only;
//                        '-' switches the following flags off: i case-insensitive
//                        (Unicode simple case folding), m ^ $ at line ends,
//                        s . matches a line feed, U lazy by default,
//                        u Unicode (on by default), x ignore space and # comments
//
// Parsed, then refused by the compiler: lazy repetitions, ^ $ \A \z, \b \B,
// and under (?-u) the byte-oriented ., classes and \x80 to \xFF.
// Syntax errors: backreferences (\1, \k<n>, (?P=n)), look-around ((?= (?!
// (?<= (?<!), unknown flags and escapes, reversed ranges, {n,m} with n > m,
// unbalanced brackets, invalid UTF-8, nesting deeper than NEST_LIMIT.
//
// The parser never recurses: groups and nested classes live on explicit
// stacks, and every node's height is checked as it is made.
#include "engine/query/regex/parser.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/common/utf8.h"
#include "engine/query/regex/unicode_sets.h"

namespace lumidex::regex {
namespace {

// peek() returns this past the last character. It lies above MAX_SCALAR, so it cannot equal a
// Unicode character, but it does pass tests such as c > 0x7F, so such code must check for END
// first.
constexpr char32_t END = 0xFFFFFFFF;
constexpr char32_t MAX_SCALAR = 0x10FFFF;

// Each group frame holds its own copy, so a change made inside a group is gone once its frame is
// popped.
struct Flags {
  bool case_insensitive = false;
  bool multi_line = false;
  bool dot_matches_new_line = false;
  bool swap_greed = false;
  bool unicode = true;
  bool ignore_whitespace = false;
};

// The letters of "(?flags)", in the order of their bits in `seen`.
struct FlagLetter {
  char32_t letter;
  // A pointer to member lets parse_flags set whichever flag a letter selects with a single
  // assignment.
  bool Flags::*member;
};
constexpr FlagLetter FLAG_LETTERS[] = {
    {'i', &Flags::case_insensitive}, {'m', &Flags::multi_line}, {'s', &Flags::dot_matches_new_line},
    {'U', &Flags::swap_greed},       {'u', &Flags::unicode},    {'x', &Flags::ignore_whitespace},
};

using Unexpected = std::unexpected<RegexError>;

Node leaf(NodeKind kind) {
  Node node;
  node.kind = kind;
  return node;
}

Node literal(char32_t c, bool case_insensitive) {
  Node node = leaf(NodeKind::Literal);
  node.chars.push_back(c);
  node.case_insensitive = case_insensitive;
  return node;
}

// Must run before the children are moved into their parent. Children of heights 1 and 3 give 4; no
// children give 1.
uint32_t height_of(const std::vector<Node>& children) {
  uint32_t height = 0;
  for (const Node& child : children) height = std::max(height, child.height);
  return height + 1;
}

bool is_hex(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Requires is_hex(c). The tests rely on ASCII order, digits before upper case before lower case:
// 'F' is 70 - 65 + 10 = 15.
uint32_t hex_value(char32_t c) {
  if (c <= '9') return c - '0';
  if (c >= 'a') return c - 'a' + 10;
  return c - 'A' + 10;
}
// Surrogates, 0xD800 to 0xDFFF, are code points but not scalar values.
bool is_scalar(uint32_t v) { return v <= MAX_SCALAR && (v < 0xD800 || v > 0xDFFF); }
// Letters and digits are left out, so an escape that parse_escape does not know is an error
// instead of a silent literal.
bool is_escapable(char32_t c) {
  return c == ' ' || (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

// Complements within the alphabet in use. For bytes only 0 to 0xFF is flipped, so the digits 30-39
// (hex) become 00-2F and 3A-FF. For Unicode the surrogates have to be taken out again, because
// ICU's complement covers every code point.
void negate(icu::UnicodeSet& set, bool bytes) {
  if (bytes) {
    set.complement(0, 0xFF);
  } else {
    set.complement();
    set.remove(0xD800, 0xDFFF);
  }
}

void fold_case(icu::UnicodeSet& set, bool bytes) {
  if (!bytes) {
    add_simple_case_folds(set);
    return;
  }
  // Both copies are taken before the set grows, and the loops walk the copies because adding to
  // the set changes its ranges. `upper` holds the lower-case letters that need an upper-case
  // partner: a-c is 97-99, and minus 32 gives 65-67, A-C.
  icu::UnicodeSet upper(set);
  upper.retain('a', 'z');
  icu::UnicodeSet lower(set);
  lower.retain('A', 'Z');
  for (int32_t r = 0; r < upper.getRangeCount(); ++r) set.add(upper.getRangeStart(r) - 32, upper.getRangeEnd(r) - 32);
  for (int32_t r = 0; r < lower.getRangeCount(); ++r) set.add(lower.getRangeStart(r) + 32, lower.getRangeEnd(r) + 32);
}

// The ASCII classes usable as [:name:] inside a class.
bool add_ascii_class(icu::UnicodeSet& set, std::string_view name) {
  struct Entry {
    std::string_view name;
    // "09AZaz" reads as 0-9, A-Z, a-z. Entries holding a NUL need an explicit length, since a view
    // built from a plain literal would end at the NUL.
    std::string_view ranges;  // pairs of inclusive bounds
  };
  static constexpr Entry ENTRIES[] = {
      {"alnum", "09AZaz"},
      {"alpha", "AZaz"},
      {"ascii", std::string_view("\x00\x7f", 2)},
      {"blank", "\t\t  "},
      {"cntrl", std::string_view("\x00\x1f\x7f\x7f", 4)},
      {"digit", "09"},
      {"graph", "!~"},
      {"lower", "az"},
      {"print", " ~"},
      {"punct", "!/:@[`{~"},
      {"space", "\t\r  "},
      {"upper", "AZ"},
      {"word", "09AZ__az"},
      {"xdigit", "09AFaf"},
  };
  for (const Entry& entry : ENTRIES) {
    if (entry.name != name) continue;
    for (size_t i = 0; i + 1 < entry.ranges.size(); i += 2)
      set.add(static_cast<uint8_t>(entry.ranges[i]), static_cast<uint8_t>(entry.ranges[i + 1]));
    return true;
  }
  return false;
}

// Single use: run() decodes the pattern into chars_, then dispatches on the character at pos_.
// Finished nodes collect in the top frame; closing a group pops its frame and hands the resulting
// node to the frame below. The first error ends the parse, so no step has to undo what it changed.
class Parser {
 public:
  explicit Parser(std::string_view pattern) : pattern_(pattern) {}

  std::expected<Node, RegexError> run();

 private:
  // One open group, or the whole pattern for the bottom frame. `items` is the branch being read
  // and `branches` the finished ones: after "(a|bc" the top frame has the branch a and the items b
  // and c.
  struct Frame {
    Flags flags;
    bool capturing = false;
    std::optional<std::string> name;
    size_t open_at = 0;
    std::vector<Node> branches;
    std::vector<Node> items;
    // False at the start of a branch and after a flag directive: there is
    // nothing a repetition operator could apply to.
    bool can_repeat = false;
  };

  // What an escape stands for: one character, a set, or an assertion.
  struct Escape {
    // Says which of the fields below is meaningful; `c` and `byte` belong to Char.
    enum class Kind : uint8_t { Char, Set, Assertion } kind = Kind::Char;
    char32_t c = 0;
    bool byte = false;  // \x80..\xFF under (?-u)
    icu::UnicodeSet set;
    Node assertion;
  };

  // One open '['. Members gather in `operand`; an operator moves them to `left` and waits in `op`
  // for the next operand. In [a-z&&[^aeiou]] the && moves a-z to `left`, the nested class fills
  // `operand`, and the last ']' intersects the two.
  struct ClassFrame {
    bool negated = false;
    icu::UnicodeSet operand;
    // Empty until the first operator of this class; `op` has a meaning only once this is set.
    std::optional<icu::UnicodeSet> left;
    char32_t op = 0;
    size_t open_at = 0;
  };

  // `index` counts characters, while messages give bytes. In a pattern of U+00E9 followed by '('
  // the parenthesis is character 1 but byte 2. An index past the last character maps to the
  // pattern's length.
  Unexpected fail(std::string_view what, size_t index) const {
    size_t at = index < offsets_.size() ? offsets_[index] : pattern_.size();
    return Unexpected(RegexError{RegexErrorReason::Syntax, fmt::format("{} at byte {}", what, at)});
  }
  char32_t peek(size_t ahead = 0) const { return pos_ + ahead < chars_.size() ? chars_[pos_ + ahead] : END; }
  // Leaves pos_ alone when the character differs, so callers can try alternatives in turn.
  bool eat(char32_t c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  Frame& top() { return frames_.back(); }
  // Needs at least one frame; run() pushes the bottom one before anything asks for flags.
  const Flags& flags() const { return frames_.back().flags; }

  std::expected<void, RegexError> decode();
  void skip_space();
  std::expected<void, RegexError> check_height(const Node& node, size_t at) const {
    if (node.height > NEST_LIMIT) return fail("nesting too deep", at);
    return {};
  }
  std::expected<void, RegexError> push_item(Node node, size_t at);
  std::expected<Node, RegexError> finish_concat(std::vector<Node> items, size_t at) const;
  std::expected<Node, RegexError> finish_frame(Frame& frame, size_t at) const;

  std::expected<void, RegexError> open_group();
  std::expected<bool, RegexError> parse_flags(Flags& flags, size_t at);
  std::expected<std::string, RegexError> parse_group_name(size_t at);
  std::expected<void, RegexError> close_group();
  std::expected<void, RegexError> repeat(RepetitionKind kind, uint32_t min, std::optional<uint32_t> max, size_t at);
  std::expected<void, RegexError> parse_counted(size_t at);
  std::expected<uint32_t, RegexError> parse_decimal();

  std::expected<Escape, RegexError> parse_escape(bool in_class);
  std::expected<char32_t, RegexError> parse_hex(size_t at, bool& byte);
  std::expected<icu::UnicodeSet, RegexError> parse_property(bool negated, size_t at);
  Node set_node(icu::UnicodeSet set) const;
  Node char_node(char32_t c, bool byte) const;

  std::expected<Node, RegexError> parse_class();
  std::expected<void, RegexError> open_class(std::vector<ClassFrame>& stack);
  icu::UnicodeSet close_class(ClassFrame& frame) const;
  static void combine(icu::UnicodeSet& left, char32_t op, const icu::UnicodeSet& right);
  bool try_ascii_class(icu::UnicodeSet& set);

  std::string_view pattern_;
  std::vector<char32_t> chars_;
  std::vector<size_t> offsets_;  // byte offset of each character
  // Index into chars_, not a byte offset; fail() translates.
  size_t pos_ = 0;
  std::vector<Frame> frames_;
  // Shared by the whole pattern, so a name cannot be reused even in another branch or a closed
  // group.
  std::set<std::string> names_;
  // Holds the sets as named, before any negation.
  std::map<std::string, icu::UnicodeSet> properties_;
};

// Decodes everything up front, so invalid UTF-8 is reported ahead of any syntax error, wherever it
// stands.
std::expected<void, RegexError> Parser::decode() {
  chars_.reserve(pattern_.size());
  offsets_.reserve(pattern_.size());
  for (size_t at = 0; at < pattern_.size();) {
    utf8::Decoded d = utf8::decode(pattern_, at);
    if (!d.valid) {
      // Built by hand because `at` is already a byte offset, which fail() would take for a
      // character index.
      return Unexpected(RegexError{RegexErrorReason::Syntax, fmt::format("pattern is not valid UTF-8 at byte {}", at)});
    }
    chars_.push_back(d.code_point);
    offsets_.push_back(at);
    at += d.length;
  }
  return {};
}

// Does nothing unless x is on. A comment stops before its line feed, which the next round then
// skips as white space. Classes call this too, so under x a literal '#' or space needs a backslash
// even between brackets.
void Parser::skip_space() {
  if (!flags().ignore_whitespace) return;
  while (true) {
    char32_t c = peek();
    if (c == '#') {
      while (peek() != END && peek() != '\n') ++pos_;
    } else if (c != END && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)) {
      ++pos_;
    } else {
      return;
    }
  }
}

std::expected<Node, RegexError> Parser::run() {
  if (auto ok = decode(); !ok) return Unexpected(ok.error());
  // The bottom frame stands for the pattern itself and carries the default flags. It stays until
  // the end, which is how close_group() recognises an unmatched ')'.
  frames_.emplace_back();
  while (true) {
    skip_space();
    size_t at = pos_;
    char32_t c = peek();
    if (c == END) break;
    std::expected<void, RegexError> step;
    switch (c) {
      case '(': step = open_group(); break;
      case ')': step = close_group(); break;
      case '|': {
        ++pos_;
        Frame& frame = top();
        // An empty branch becomes an Empty node, so "(|c)" has the branches Empty and c.
        auto branch = finish_concat(std::move(frame.items), at);
        if (!branch) return Unexpected(branch.error());
        frame.branches.push_back(std::move(*branch));
        // The vector was moved from, which leaves its contents unspecified, so it is cleared
        // before the next branch uses it.
        frame.items.clear();
        // Makes "a|*" an error: the operator may not reach back across the bar.
        frame.can_repeat = false;
        break;
      }
      case '?':
        ++pos_;
        step = repeat(RepetitionKind::ZeroOrOne, 0, 1, at);
        break;
      case '*':
        ++pos_;
        step = repeat(RepetitionKind::ZeroOrMore, 0, std::nullopt, at);
        break;
      case '+':
        ++pos_;
        step = repeat(RepetitionKind::OneOrMore, 1, std::nullopt, at);
        break;
      // '{' always starts a counted repetition; a literal one is written \{. A '}' or ']' met here
      // on its own falls through to the default case and is a literal.
      case '{': step = parse_counted(at); break;
      case '[': {
        auto node = parse_class();
        if (!node) return Unexpected(node.error());
        step = push_item(std::move(*node), at);
        break;
      }
      case '\\': {
        auto escape = parse_escape(false);
        if (!escape) return Unexpected(escape.error());
        switch (escape->kind) {
          case Escape::Kind::Char: step = push_item(char_node(escape->c, escape->byte), at); break;
          case Escape::Kind::Set: step = push_item(set_node(std::move(escape->set)), at); break;
          case Escape::Kind::Assertion: step = push_item(std::move(escape->assertion), at); break;
        }
        break;
      }
      case '.': {
        ++pos_;
        Node node;
        // The flags are consulted now, as the node is made, so a later (?s) or (?-u) does not
        // affect dots already read.
        if (flags().unicode) {
          node = leaf(flags().dot_matches_new_line ? NodeKind::AnyChar : NodeKind::AnyCharExceptLineFeed);
        } else {
          node = leaf(NodeKind::AnyByte);
          node.except_line_feed = !flags().dot_matches_new_line;
        }
        step = push_item(std::move(node), at);
        break;
      }
      case '^':
      case '$': {
        ++pos_;
        Node node = leaf(NodeKind::Anchor);
        if (c == '^') {
          node.anchor = flags().multi_line ? AnchorKind::StartLine : AnchorKind::StartText;
        } else {
          node.anchor = flags().multi_line ? AnchorKind::EndLine : AnchorKind::EndText;
        }
        // An anchor goes in as an ordinary item, so the parser accepts a repetition after it, as
        // in "^*".
        step = push_item(std::move(node), at);
        break;
      }
      default:
        ++pos_;
        step = push_item(char_node(c, false), at);
        break;
    }
    if (!step) return Unexpected(step.error());
  }
  // Only the bottom frame may be left. The innermost open group is reported: "(a(b" fails at byte
  // 2.
  if (frames_.size() > 1) return fail("unclosed group", frames_.back().open_at);
  return finish_frame(frames_.front(), pos_);
}

// Adds a finished node to the current branch and makes it the target of a following repetition
// operator. The height is checked before the node is stored.
std::expected<void, RegexError> Parser::push_item(Node node, size_t at) {
  if (auto ok = check_height(node, at); !ok) return ok;
  top().items.push_back(std::move(node));
  top().can_repeat = true;
  return {};
}

// Joins neighbouring literals with equal case flags: "abc" becomes one Literal of three
// characters, while "a(?i)b" stays two. This waits until the branch ends because a repetition
// applies to the last character alone: "ab*" must keep b as its own item. No items give Empty, and
// a single one is returned without a Concat around it, so it costs no level.
std::expected<Node, RegexError> Parser::finish_concat(std::vector<Node> items, size_t at) const {
  std::vector<Node> merged;
  for (Node& item : items) {
    if (item.kind == NodeKind::Literal && !merged.empty() && merged.back().kind == NodeKind::Literal &&
        merged.back().case_insensitive == item.case_insensitive) {
      merged.back().chars.insert(merged.back().chars.end(), item.chars.begin(), item.chars.end());
    } else {
      merged.push_back(std::move(item));
    }
  }
  if (merged.empty()) return leaf(NodeKind::Empty);
  if (merged.size() == 1) return std::move(merged.front());
  Node node = leaf(NodeKind::Concat);
  node.height = height_of(merged);
  node.children = std::move(merged);
  if (auto ok = check_height(node, at); !ok) return Unexpected(ok.error());
  return node;
}

// Ends the last branch and builds the frame's node. Without a '|' that is the branch itself; "a|"
// gives an Alternation of a and Empty. The frame's vectors are moved out, so it must not be used
// afterwards.
std::expected<Node, RegexError> Parser::finish_frame(Frame& frame, size_t at) const {
  auto last = finish_concat(std::move(frame.items), at);
  if (!last) return last;
  if (frame.branches.empty()) return last;
  frame.branches.push_back(std::move(*last));
  Node node = leaf(NodeKind::Alternation);
  node.height = height_of(frame.branches);
  node.children = std::move(frame.branches);
  if (auto ok = check_height(node, at); !ok) return Unexpected(ok.error());
  return node;
}

// Reads everything up to the group's body, which run() then parses into the new frame. A directive
// such as (?i) has no body and pushes no frame.
std::expected<void, RegexError> Parser::open_group() {
  size_t at = pos_;
  ++pos_;
  Frame child;
  // The group starts with the flags in force around it; parse_flags() then alters this copy, not
  // the enclosing frame.
  child.flags = flags();
  child.open_at = at;
  child.capturing = true;
  if (eat('?')) {
    char32_t c = peek();
    if (c == ':') {
      ++pos_;
      child.capturing = false;
    } else if (c == '=' || c == '!' || (c == '<' && (peek(1) == '=' || peek(1) == '!'))) {
      return fail("look-around is not supported", at);
    } else if (c == 'P' && (peek(1) == '=' || peek(1) == '>')) {
      return fail("backreferences are not supported", at);
    } else if (c == '<' || (c == 'P' && peek(1) == '<')) {
      // Steps over "<" or "P<", so that parse_group_name() starts at the first letter of the name.
      pos_ += c == '<' ? 1 : 2;
      auto name = parse_group_name(at);
      if (!name) return Unexpected(name.error());
      child.name = std::move(*name);
    } else {
      auto directive = parse_flags(child.flags, at);
      if (!directive) return Unexpected(directive.error());
      if (*directive) {
        // (?flags) changes the rest of the enclosing group.
        top().flags = child.flags;
        // Makes "a(?i)*" an error instead of a repetition of a.
        top().can_repeat = false;
        return {};
      }
      child.capturing = false;
    }
  }
  // The bottom frame counts as well, so with the limit at 250 at most 249 groups can be open at
  // once.
  if (frames_.size() >= NEST_LIMIT) return fail("nesting too deep", at);
  frames_.push_back(std::move(child));
  return {};
}

// True for a directive "(?flags)", false for a scoped group "(?flags:".
std::expected<bool, RegexError> Parser::parse_flags(Flags& flags, size_t at) {
  // Reads the letters up to ')' or ':' and changes `flags` as it goes: "i-s" switches i on and s
  // off. `dangling` is true while a '-' has no letter after it, which rejects "(?i-)"; `any`
  // rejects "(?)" and "(?-)".
  bool negated = false;
  bool dangling = false;
  bool any = false;
  uint32_t seen = 0;
  while (true) {
    char32_t c = peek();
    if (c == END) return fail("unclosed flag group", at);
    if (c == ')' || c == ':') {
      if (!any) return fail("empty flag group", at);
      if (dangling) return fail("'-' without a flag after it", pos_);
      ++pos_;
      return c == ')';
    }
    if (c == '-') {
      if (negated) return fail("repeated '-' in flags", pos_);
      negated = true;
      dangling = true;
      ++pos_;
      continue;
    }
    const auto* letter = std::find_if(std::begin(FLAG_LETTERS), std::end(FLAG_LETTERS),
                                      [c](const FlagLetter& f) { return f.letter == c; });
    if (letter == std::end(FLAG_LETTERS)) return fail("unknown flag", pos_);
    const uint32_t bit = 1u << (letter - std::begin(FLAG_LETTERS));
    // `seen` covers both sides of the '-', so "(?i-i)" is refused as well as "(?ii)".
    if (seen & bit) return fail("repeated flag", pos_);
    seen |= bit;
    flags.*(letter->member) = !negated;
    any = true;
    dangling = false;
    ++pos_;
  }
}

// Expects pos_ just after '<' and leaves it after '>'. Names are ASCII letters, digits and '_',
// and may not start with a digit.
std::expected<std::string, RegexError> Parser::parse_group_name(size_t at) {
  std::string name;
  while (true) {
    char32_t c = peek();
    if (c == END) return fail("unclosed group name", at);
    ++pos_;
    if (c == '>') break;
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    // pos_ has already moved on, so the offending character is one back.
    if (!letter && !(digit && !name.empty())) return fail("invalid character in group name", pos_ - 1);
    name.push_back(static_cast<char>(c));
  }
  if (name.empty()) return fail("empty group name", at);
  if (!names_.insert(name).second) return fail("duplicate group name", at);
  return name;
}

std::expected<void, RegexError> Parser::close_group() {
  size_t at = pos_;
  ++pos_;
  // Popping the bottom frame would leave flags() and top() without a frame to read.
  if (frames_.size() == 1) return fail("unopened group", at);
  Frame frame = std::move(frames_.back());
  // Popped before push_item(), so that the group lands in the enclosing frame, whose flags are in
  // force again from here.
  frames_.pop_back();
  auto body = finish_frame(frame, at);
  if (!body) return Unexpected(body.error());
  // Non-capturing groups get a node too. It keeps finish_concat() from merging across them and
  // gives a repetition the whole body: "(?:ab)*" repeats ab, not b.
  Node group = leaf(NodeKind::Group);
  group.capturing = frame.capturing;
  group.name = std::move(frame.name);
  group.height = body->height + 1;
  group.children.push_back(std::move(*body));
  return push_item(std::move(group), at);
}

// Wraps the last item of the branch in place. can_repeat stays true, so "a**" is accepted and
// becomes a repetition of a repetition.
std::expected<void, RegexError> Parser::repeat(RepetitionKind kind, uint32_t min, std::optional<uint32_t> max,
                                               size_t at) {
  Frame& frame = top();
  if (frame.items.empty() || !frame.can_repeat) return fail("repetition operator missing expression", at);
  // Looked for directly after the operator. Under x, "a* ?" is therefore two repetitions, not one
  // lazy one.
  bool lazy = eat('?');
  Node node = leaf(NodeKind::Repetition);
  node.repetition = kind;
  node.min = min;
  node.max = max;
  // U swaps the meaning of the trailing '?'. Without U, "a*" compares false with false and is
  // greedy; with U, "a*?" compares true with true and is greedy again.
  node.greedy = lazy == flags().swap_greed;
  // Read before the item is moved into the new node on the next line.
  node.height = frame.items.back().height + 1;
  node.children.push_back(std::move(frame.items.back()));
  if (auto ok = check_height(node, at); !ok) return ok;
  frame.items.back() = std::move(node);
  return {};
}

std::expected<uint32_t, RegexError> Parser::parse_decimal() {
  skip_space();
  size_t start = pos_;
  uint64_t value = 0;
  while (peek() >= '0' && peek() <= '9') {
    value = value * 10 + (peek() - '0');
    // Tested after each digit, so the 64-bit value cannot overflow: the largest value kept,
    // 4294967295, times ten plus nine still fits. 4294967296 is refused.
    if (value > UINT32_MAX) return fail("repetition count too large", start);
    ++pos_;
  }
  if (pos_ == start) return fail("repetition quantifier expects a decimal number", start);
  skip_space();
  return static_cast<uint32_t>(value);
}

// {3} gives the bounds 3 and 3, {3,} has no upper bound, and {3,5} gives 3 and 5. {,5} fails
// because parse_decimal() insists on a digit.
std::expected<void, RegexError> Parser::parse_counted(size_t at) {
  ++pos_;
  auto min = parse_decimal();
  if (!min) return Unexpected(min.error());
  std::optional<uint32_t> max = *min;
  if (eat(',')) {
    // Under x, white space may stand between the comma and the brace; it has to go before the test
    // for '}'.
    skip_space();
    if (peek() == '}') {
      max = std::nullopt;
    } else {
      auto value = parse_decimal();
      if (!value) return Unexpected(value.error());
      max = *value;
    }
  }
  if (!eat('}')) return fail("unclosed counted repetition", at);
  if (max && *min > *max) return fail("invalid repetition range: minimum above maximum", at);
  return repeat(RepetitionKind::Counted, *min, max, at);
}

// Starts after the 'x'. `byte` is set only for 0x80 to 0xFF without Unicode: there \x41 is still
// the character A, but \x80 is a raw byte.
std::expected<char32_t, RegexError> Parser::parse_hex(size_t at, bool& byte) {
  uint32_t value = 0;
  if (eat('{')) {
    size_t digits = 0;
    while (is_hex(peek())) {
      // Eight digits fill the 32-bit value exactly; a ninth would push bits out. Leading zeros
      // count towards the limit.
      if (++digits > 8) return fail("hexadecimal escape too long", at);
      value = value * 16 + hex_value(peek());
      ++pos_;
    }
    if (digits == 0 || !eat('}')) return fail("invalid hexadecimal escape", at);
  } else {
    for (int i = 0; i < 2; ++i) {
      if (!is_hex(peek())) return fail("invalid hexadecimal escape", at);
      value = value * 16 + hex_value(peek());
      ++pos_;
    }
  }
  byte = false;
  if (!flags().unicode) {
    if (value > 0xFF) return fail("escape above \\xFF without Unicode", at);
    byte = value >= 0x80;
    return static_cast<char32_t>(value);
  }
  // Refuses surrogates and anything above 0x10FFFF, such as \x{D800} and \x{110000}.
  if (!is_scalar(value)) return fail("escape is not a Unicode scalar value", at);
  return static_cast<char32_t>(value);
}

std::expected<icu::UnicodeSet, RegexError> Parser::parse_property(bool negated, size_t at) {
  if (!flags().unicode) return fail("Unicode property without Unicode", at);
  std::string name;
  if (eat('{')) {
    // A '^' flips the negation passed in, so \P{^L} means the same as \p{L}.
    if (eat('^')) negated = !negated;
    while (peek() != '}') {
      char32_t c = peek();
      // The length test stops the scan when the closing brace is missing, after at most 65
      // characters of name.
      if (c == END || name.size() > 64) return fail("unclosed Unicode property", at);
      if (c > 0x7F) return fail("unknown Unicode property", at);
      name.push_back(static_cast<char>(c));
      ++pos_;
    }
    ++pos_;
  } else {
    char32_t c = peek();
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return fail("invalid Unicode property", at);
    name.push_back(static_cast<char>(c));
    ++pos_;
  }
  // A pattern may name one property thousands of times; look each up once.
  auto known = properties_.find(name);
  if (known == properties_.end()) {
    icu::UnicodeSet set;
    if (!add_property(set, name)) return fail("unknown Unicode property", at);
    known = properties_.emplace(name, std::move(set)).first;
  }
  // Works on a copy, because \pL and \PL share the cached entry "L" and negating that would spoil
  // it for later uses.
  icu::UnicodeSet set(known->second);
  if (negated) negate(set, false);
  return set;
}

// Starts at the backslash and leaves pos_ after the escape. Both run() and parse_class() use it;
// `in_class` matters only for assertions, which a class cannot hold.
std::expected<Parser::Escape, RegexError> Parser::parse_escape(bool in_class) {
  size_t at = pos_;
  ++pos_;
  char32_t c = peek();
  if (c == END) return fail("incomplete escape", at);
  ++pos_;
  Escape out;
  // `out` starts as a Char, so only its value has to be set.
  auto control = [&](char32_t value) {
    out.c = value;
    return out;
  };
  auto perl = [&](PerlClass kind, bool negated) -> Escape {
    out.kind = Escape::Kind::Set;
    if (flags().unicode) {
      add_perl_class(out.set, kind);
    } else {
      // Without Unicode the classes shrink to their ASCII versions, and the negation below
      // complements within 0 to 0xFF.
      std::string_view name = kind == PerlClass::Digit ? "digit" : kind == PerlClass::Space ? "space" : "word";
      add_ascii_class(out.set, name);
    }
    if (negated) negate(out.set, !flags().unicode);
    return out;
  };
  auto assertion = [&](Node node) -> std::expected<Escape, RegexError> {
    // So [\b] is an error, not a backspace.
    if (in_class) return fail("assertion inside a class", at);
    out.kind = Escape::Kind::Assertion;
    out.assertion = std::move(node);
    return out;
  };
  switch (c) {
    case 'n': return control('\n');
    case 't': return control('\t');
    case 'r': return control('\r');
    case 'f': return control('\f');
    case 'v': return control('\v');
    case 'a': return control('\a');
    case 'x': {
      auto value = parse_hex(at, out.byte);
      if (!value) return Unexpected(value.error());
      out.c = *value;
      return out;
    }
    case 'd': return perl(PerlClass::Digit, false);
    case 'D': return perl(PerlClass::Digit, true);
    case 's': return perl(PerlClass::Space, false);
    case 'S': return perl(PerlClass::Space, true);
    case 'w': return perl(PerlClass::Word, false);
    case 'W': return perl(PerlClass::Word, true);
    case 'p':
    case 'P': {
      auto set = parse_property(c == 'P', at);
      if (!set) return Unexpected(set.error());
      out.kind = Escape::Kind::Set;
      out.set = std::move(*set);
      return out;
    }
    case 'b':
    case 'B': {
      Node node = leaf(NodeKind::WordBoundary);
      if (flags().unicode) {
        node.boundary = c == 'b' ? WordBoundaryKind::Unicode : WordBoundaryKind::UnicodeNegate;
      } else {
        node.boundary = c == 'b' ? WordBoundaryKind::Ascii : WordBoundaryKind::AsciiNegate;
      }
      return assertion(std::move(node));
    }
    case 'A':
    case 'z': {
      Node node = leaf(NodeKind::Anchor);
      node.anchor = c == 'A' ? AnchorKind::StartText : AnchorKind::EndText;
      return assertion(std::move(node));
    }
    case 'k': return fail("backreferences are not supported", at);
    default:
      // Any digit counts as a backreference, so \0 is refused too; a NUL is written \x00.
      if (c >= '0' && c <= '9') return fail("backreferences are not supported", at);
      if (is_escapable(c)) return control(c);
      return fail("unrecognized escape", at);
  }
}

// With Unicode, case-insensitivity stays a mark on the literal, so neighbouring letters can still
// merge in finish_concat(). Without it, a letter turns into a class: k under (?i-u) becomes K and
// k.
Node Parser::char_node(char32_t c, bool byte) const {
  if (byte) {
    Node node = leaf(NodeKind::ByteLiteral);
    node.bytes.push_back(static_cast<uint8_t>(c));
    return node;
  }
  if (!flags().case_insensitive) return literal(c, false);
  if (flags().unicode) return literal(c, true);
  // Without Unicode, only ASCII letters have other cases, and the result is a byte class.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    icu::UnicodeSet set;
    set.add(static_cast<UChar32>(c));
    // The other case is added by set_node(), since the flag is known to be on here.
    return set_node(std::move(set));
  }
  return literal(c, false);
}

Node Parser::set_node(icu::UnicodeSet set) const {
  bool bytes = !flags().unicode;
  if (flags().case_insensitive) fold_case(set, bytes);
  std::vector<ClassRange> ranges = scalar_ranges(set);
  Node node = leaf(bytes ? NodeKind::ByteClass : NodeKind::Class);
  node.ranges = std::move(ranges);
  return node;
}

void Parser::combine(icu::UnicodeSet& left, char32_t op, const icu::UnicodeSet& right) {
  switch (op) {
    case '&': left.retainAll(right); break;
    case '-': left.removeAll(right); break;
    case '~': {
      // The intersection has to be saved before `left` grows. For a-c and b-d it is b-c; the union
      // a-d without it leaves a and d.
      icu::UnicodeSet both(left);
      both.retainAll(right);
      left.addAll(right);
      left.removeAll(both);
      break;
    }
  }
}

std::expected<void, RegexError> Parser::open_class(std::vector<ClassFrame>& stack) {
  // Open groups and open classes share one budget, because a class node sits inside the groups
  // around it.
  if (stack.size() + frames_.size() >= NEST_LIMIT) return fail("nesting too deep", pos_);
  ClassFrame frame;
  frame.open_at = pos_;
  ++pos_;
  skip_space();
  if (eat('^')) frame.negated = true;
  // Under x, white space may also follow the '^'; skipping it lets a ']' after it still count as
  // first, so "[^ ]a]" excludes ']' and a.
  skip_space();
  // A ']' right after the opening bracket is a literal.
  if (eat(']')) frame.operand.add(']');
  stack.push_back(std::move(frame));
  return {};
}

icu::UnicodeSet Parser::close_class(ClassFrame& frame) const {
  bool bytes = !flags().unicode;
  // Folding comes before the negation. [^a] under i becomes A and a, then everything else; the
  // other way round, folding would bring a back through A. `left` was already folded when its
  // operator was read.
  if (flags().case_insensitive) fold_case(frame.operand, bytes);
  icu::UnicodeSet result;
  if (frame.left) {
    result = std::move(*frame.left);
    // The operand may be empty: [a&&] intersects with nothing and gives an empty set.
    combine(result, frame.op, frame.operand);
  } else {
    result = std::move(frame.operand);
  }
  if (frame.negated) negate(result, bytes);
  return result;
}

// Expects pos_ at the '[' of "[:" and moves it only on success. Otherwise the caller reads the
// bracket as a nested class, so [[:foo:]] holds ':', 'f' and 'o'.
bool Parser::try_ascii_class(icu::UnicodeSet& set) {
  // [:name:] or [:^name:]
  size_t look = pos_ + 2;
  bool negated = false;
  if (look < chars_.size() && chars_[look] == '^') {
    negated = true;
    ++look;
  }
  std::string name;
  // The longest known name has six letters, so the cap of eight loses none and bounds the scan.
  while (look < chars_.size() && chars_[look] >= 'a' && chars_[look] <= 'z' && name.size() < 8) {
    name.push_back(static_cast<char>(chars_[look]));
    ++look;
  }
  if (look + 1 >= chars_.size() || chars_[look] != ':' || chars_[look + 1] != ']') return false;
  icu::UnicodeSet found;
  if (!add_ascii_class(found, name)) return false;
  if (negated) negate(found, !flags().unicode);
  set.addAll(found);
  pos_ = look + 2;
  return true;
}

// Reads a whole class, nested ones included, from its '[' to the matching ']'. Each round handles
// one nested class, closing bracket, operator, or member with its range; the node is made when the
// outermost frame closes.
std::expected<Node, RegexError> Parser::parse_class() {
  std::vector<ClassFrame> stack;
  if (auto ok = open_class(stack); !ok) return Unexpected(ok.error());
  auto single = [&](size_t at) -> std::expected<Escape, RegexError> {
    if (peek() == '\\') return parse_escape(true);
    Escape out;
    out.c = peek();
    ++pos_;
    (void)at;
    return out;
  };
  while (true) {
    skip_space();
    size_t at = pos_;
    char32_t c = peek();
    if (c == END) return fail("unclosed class", stack.back().open_at);
    // Fetched anew each round, because opening a nested class can reallocate the stack and leave
    // an old reference dangling.
    ClassFrame& frame = stack.back();
    if (c == '[') {
      if (peek(1) == ':' && try_ascii_class(frame.operand)) continue;
      if (auto ok = open_class(stack); !ok) return Unexpected(ok.error());
      continue;
    }
    if (c == ']') {
      ++pos_;
      icu::UnicodeSet set = close_class(frame);
      stack.pop_back();
      if (!stack.empty()) {
        // A nested class joins the operand being read, not `left`, so in [a&&[b]c] the right-hand
        // side is b and c.
        stack.back().operand.addAll(set);
        continue;
      }
      // ICU keeps ranges in ascending order, so the end of the last one is the maximum. Only the
      // final set counts: a high character removed by an operator does no harm.
      if (!flags().unicode && !set.isEmpty() && set.getRangeEnd(set.getRangeCount() - 1) > 0xFF) {
        return fail("class holds a character above \\xFF without Unicode", at);
      }
      std::vector<ClassRange> ranges = scalar_ranges(set);
      Node node = leaf(flags().unicode ? NodeKind::Class : NodeKind::ByteClass);
      node.ranges = std::move(ranges);
      return node;
    }
    // Only a doubled character is an operator; a single '&' or '~' is an ordinary member.
    if ((c == '&' || c == '-' || c == '~') && peek(1) == c) {
      pos_ += 2;
      if (flags().case_insensitive) fold_case(frame.operand, !flags().unicode);
      if (frame.left) {
        // Applies the previous operator before the new one is stored, which gives the
        // left-to-right order: [a-z&&b-y--c] is a-z cut to b-y, then without c.
        combine(*frame.left, frame.op, frame.operand);
      } else {
        frame.left = std::move(frame.operand);
      }
      frame.operand.clear();
      frame.op = c;
      continue;
    }
    auto low = single(at);
    if (!low) return Unexpected(low.error());
    // A set cannot start a range, so in [\d-z] the '-' is read next as a literal, followed by z.
    if (low->kind == Escape::Kind::Set) {
      frame.operand.addAll(low->set);
      continue;
    }
    char32_t high = low->c;
    // A '-' before ']' is a literal, as in [a-], and a doubled one is the difference operator, so
    // neither starts a range. At the end of the pattern the loop goes on to report the unclosed
    // class.
    if (peek() == '-' && peek(1) != ']' && peek(1) != '-' && peek(1) != END) {
      ++pos_;
      auto end = single(pos_);
      if (!end) return Unexpected(end.error());
      if (end->kind != Escape::Kind::Char) return fail("invalid range end", at);
      high = end->c;
      if (high < low->c) return fail("reversed range", at);
    }
    // Without a range, `high` equals `low` and one character is added.
    frame.operand.add(static_cast<UChar32>(low->c), static_cast<UChar32>(high));
  }
}

}  // namespace

std::expected<Node, RegexError> parse(std::string_view pattern) { return Parser(pattern).run(); }

}  // namespace lumidex::regex
