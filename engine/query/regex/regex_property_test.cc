// The automaton against a plain backtracking matcher over the same parse
// tree, on random small patterns and every short term over a small alphabet
// chosen to exercise case folding, multi-byte characters and line feeds.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/common/utf8.h"
#include "engine/query/regex/parser.h"
#include "engine/query/regex/regex.h"
#include "engine/query/regex/utf8_sequences.h"

namespace lumidex::regex {
namespace {

// A set of positions in the text (texts are shorter than 64 characters).
using Positions = uint64_t;

// Both ends of a range are included, so a one-character class such as [b] is a range with low
// equal to high. An empty list accepts no character.
bool in_ranges(const std::vector<ClassRange>& ranges, char32_t c) {
  return std::any_of(ranges.begin(), ranges.end(), [&](ClassRange r) { return r.low <= c && c <= r.high; });
}

// Every position where `node` can end when it starts at one of `starts`.
Positions ends(const Node& node, const std::u32string& text, Positions starts);

// Grows `reached` to the smallest set closed under one more pass of `child`. For child `a` on
// "aab" from 0b001 the frontier goes 0b010, 0b100, then 0, and the result is 0b111. The starting
// positions stay in the result, which is what makes zero passes count.
Positions star(const Node& child, const std::u32string& text, Positions reached) {
  Positions frontier = reached;
  while (frontier != 0) {
    // Dropping positions already reached is what ends the loop: in (?:a*)* the child can end where
    // it starts, so without the mask the frontier would not become empty.
    Positions next = ends(child, text, frontier) & ~reached;
    reached |= next;
    frontier = next;
  }
  return reached;
}

// Moves the set over one character: position p lies before text[p], so an accepted character there
// sets bit p + 1. On "ab", starts 0b011 and a test for 'a' give 0b010. The position after the last
// character has nothing to consume and drops out.
template <typename Accepts>
Positions step(const std::u32string& text, Positions starts, Accepts accepts) {
  Positions out = 0;
  for (size_t p = 0; p < text.size(); ++p) {
    if ((starts >> p & 1) && accepts(text[p])) out |= Positions{1} << (p + 1);
  }
  return out;
}

// Follows all starting positions at once, so the many ways to reach one position collapse into a
// single bit and no path is walked twice. A result of 0 means that no start led to an end.
Positions ends(const Node& node, const std::u32string& text, Positions starts) {
  switch (node.kind) {
    case NodeKind::Empty: return starts;
    case NodeKind::Literal: {
      Positions cur = starts;
      for (char32_t want : node.chars) {
        cur = step(text, cur, [&](char32_t c) {
          if (!node.case_insensitive) return c == want;
          // Comparing the simple folds of both sides puts s, S and ſ together, since they all fold
          // to s. The Class case below has no such step, so case folding must already be part of
          // `node.ranges`.
          return u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT) ==
                 u_foldCase(static_cast<UChar32>(want), U_FOLD_CASE_DEFAULT);
        });
      }
      return cur;
    }
    case NodeKind::AnyChar: return step(text, starts, [](char32_t) { return true; });
    case NodeKind::AnyCharExceptLineFeed: return step(text, starts, [](char32_t c) { return c != '\n'; });
    case NodeKind::Class: return step(text, starts, [&](char32_t c) { return in_ranges(node.ranges, c); });
    case NodeKind::Group: return ends(node.children[0], text, starts);
    case NodeKind::Concat: {
      Positions cur = starts;
      // The ends of one child are the starts of the next. With no children the starts come back
      // unchanged, as for Empty.
      for (const Node& child : node.children) cur = ends(child, text, cur);
      return cur;
    }
    case NodeKind::Alternation: {
      Positions out = 0;
      for (const Node& child : node.children) out |= ends(child, text, starts);
      return out;
    }
    case NodeKind::Repetition: {
      const Node& child = node.children[0];
      switch (node.repetition) {
        case RepetitionKind::ZeroOrOne: return starts | ends(child, text, starts);
        case RepetitionKind::ZeroOrMore: return star(child, text, starts);
        // The inner call makes the one pass that is required; star then keeps those ends and adds
        // the later ones. Passing `starts` to star instead would let zero passes through.
        case RepetitionKind::OneOrMore: return star(child, text, ends(child, text, starts));
        case RepetitionKind::Counted: {
          Positions cur = starts;
          // The required passes come first, and their intermediate ends are not kept. For a{1,3}
          // on "aaa", `cur` is 0b0010 after this loop; the optional passes add 0b0100 and 0b1000,
          // so the result is 0b1110. For {0} neither loop runs and the starts are returned.
          for (uint32_t i = 0; i < node.min; ++i) cur = ends(child, text, cur);
          if (!node.max) return star(child, text, cur);
          Positions out = cur;
          for (uint32_t i = node.min; i < *node.max; ++i) {
            cur = ends(child, text, cur);
            out |= cur;
          }
          return out;
        }
      }
      return 0;
    }
    // A kind without a case fails the test outright; a bare 0 would look like an ordinary
    // non-match and could agree with the automaton by chance.
    default: ADD_FAILURE() << "unexpected node kind"; return 0;
  }
}

// Starts with just bit 0 set and asks for the bit after the last character, which anchors the
// match at both ends. For the empty text both are bit 0, so the tree matches when it can end
// without consuming anything.
bool reference_matches(const Node& tree, const std::u32string& text) {
  return (ends(tree, text, 1) >> text.size() & 1) != 0;
}

// Writes random patterns that must all parse, since the test asserts it. Each piece is complete in
// itself, so pieces can be joined in any order, and the fixed seed gives the same patterns on
// every run of one build.
class PatternGenerator {
 public:
  explicit PatternGenerator(uint32_t seed) : rng_(seed) {}

  std::string pattern(int depth = 0) {
    // Below depth 4 two of the six choices are atoms; from depth 4 on the choice is forced to an
    // atom, which bounds the recursion.
    switch (depth > 3 ? 0 : pick(6)) {
      case 0:
      case 1: return atom();
      case 2: {
        std::string out;
        for (int i = 1 + pick(3); i > 0; --i) out += pattern(depth + 1);
        return out;
      }
      case 3: {
        std::string out = pattern(depth + 1);
        // One alternative in five after the first is empty, as in (a|). The parentheses added
        // below keep the bar from splitting whatever surrounds this piece.
        for (int i = 1 + pick(2); i > 0; --i) out += "|" + (pick(5) == 0 ? std::string() : pattern(depth + 1));
        return "(" + out + ")";
      }
      case 4: {
        static const char* const GROUPS[] = {"(", "(?:", "(?i:", "(?-i:", "(?s:", "(?P<g%>"};
        std::string open = GROUPS[pick(6)];
        // The '%' is the last character but one of "(?P<g%>", so it is replaced by a running
        // number: g0, g1 and so on. The number is not reset between patterns; a name used twice in
        // one pattern would be a syntax error.
        if (open.back() == '>') open.replace(open.size() - 2, 1, std::to_string(group_++));
        return open + pattern(depth + 1) + ")";
      }
      default: {
        static const char* const OPS[] = {"?", "*", "+", "{2}", "{0,2}", "{1,}", "{1,3}", "{0}"};
        // The group makes the operator apply to the whole piece; without it, "ab" followed by *
        // would repeat b alone.
        return "(?:" + pattern(depth + 1) + ")" + OPS[pick(8)];
      }
    }
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  std::string atom() {
    // "(?i)s" switches folding on for the rest of the enclosing group, so it also affects atoms
    // written after it. "[a&&b]" has no members and makes any sequence that needs it unmatchable.
    static const char* const ATOMS[] = {
        "a",     "b",      "s",      "k",        "σ",         "é",           "😀",   "ſ",     "K",     "\\n",
        ".",     "[a-c]",  "[^a]",   "[ab&&b]",  "\\w",       "\\d",         "\\s", "\\pL",  "[é-ſ]", "\\p{Greek}",
        "(?i)s", "[^\\n]", "[a[σ]]", "[\\w--a]", "\\x{212A}", "[^a-z&&\\w]", "\\W", "[a&&b]"};
    return ATOMS[pick(sizeof(ATOMS) / sizeof(ATOMS[0]))];
  }

  std::mt19937 rng_;
  int group_ = 0;
};

std::u32string decode(const std::string& text) {
  std::u32string out;
  for (size_t at = 0; at < text.size();) {
    auto d = utf8::decode(text, at);
    out.push_back(d.code_point);
    at += d.length;
  }
  return out;
}

TEST(RegexPropertyTest, AutomatonAgreesWithBacktrackingOnRandomPatterns) {
  // Twelve symbols of one to four bytes, with s and ſ, and σ and ς, as folding partners. Lengths 0
  // to 3 give 1 + 12 + 144 + 1728 = 1885 terms.
  const std::vector<std::string> alphabet = {"a", "b", "s", "ſ", "K", "\u212a", "σ", "ς", "é", "1", "\n", "😀"};
  std::vector<std::string> terms{""};
  for (size_t begin = 0, length = 1; length <= 3; ++length) {
    // The terms from `begin` to `end` are those one symbol shorter. `end` is fixed before the loop
    // appends, so new terms are not extended until the next round.
    size_t end = terms.size();
    for (size_t i = begin; i < end; ++i) {
      for (const std::string& symbol : alphabet) terms.push_back(terms[i] + symbol);
    }
    begin = end;
  }
  PatternGenerator generator(20261215);
  int built = 0;
  for (int round = 0; round < 160; ++round) {
    std::string pattern = generator.pattern();
    auto tree = parse(pattern);
    ASSERT_TRUE(tree.has_value()) << pattern << ": " << tree.error().display();
    auto regex = Regex::create(pattern);
    if (!regex) {
      // Only the state limit may refuse these small patterns.
      ASSERT_EQ(regex.error().reason, RegexErrorReason::TooManyStates) << pattern << ": " << regex.error().display();
      continue;
    }
    ++built;
    for (const std::string& term : terms) {
      ASSERT_EQ(regex->matches(term), reference_matches(*tree, decode(term))) << pattern << " on \"" << term << "\"";
    }
  }
  // Patterns over the state limit are skipped above, so this makes sure that more than 120 of the
  // 160 were really compared.
  EXPECT_GT(built, 120);
}

TEST(RegexPropertyTest, NeverMatchesInvalidUtf8) {
  std::mt19937 rng(7);
  // These patterns accept wide spans of code points, so a byte path that is not proper UTF-8 has
  // many chances to slip in.
  for (const char* pattern : {".*", "(?s).*", "[^a]*", "\\W*", "\\P{L}*", "[\\x{80}-\\x{10FFFF}]*"}) {
    auto regex = Regex::create(pattern);
    ASSERT_TRUE(regex.has_value());
    for (int i = 0; i < 3000; ++i) {
      std::string bytes(1 + rng() % 6, '\0');
      // About a third of the bytes are 'a' and the rest lie in 0x80 to 0xFF, which makes
      // truncated, stray and overlong sequences frequent.
      for (char& b : bytes) b = static_cast<char>(rng() % 3 == 0 ? 'a' : 0x80 + rng() % 0x80);
      bool valid = true;
      for (size_t at = 0; at < bytes.size();) {
        auto d = utf8::decode(bytes, at);
        valid = valid && d.valid;
        at += d.length;
      }
      // Well-formed strings are left out because their result depends on the pattern: "a" matches
      // .* but not [^a]*.
      if (!valid) {
        EXPECT_FALSE(regex->matches(bytes)) << pattern;
      }
    }
  }
}

// Encodes by plain bit shifts: U+20AC gives 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C, that is E2 82 AC.
// The caller must keep out surrogates and values above 0x10FFFF, which are not checked here.
std::string encode(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

TEST(Utf8SequencesTest, CoverExactlyTheRangeInOrder) {
  std::vector<Utf8Sequence> all;
  utf8_sequences(0, 0x10FFFF, all);
  // One sequence for one byte, one for two, four for three and three for four: the lead bytes E0,
  // ED, F0 and F4 narrow the second byte and so need sequences of their own.
  EXPECT_EQ(all.size(), 9u);
  // Counts the matching sequences instead of stopping at the first, so that an overlap shows up as
  // 2.
  auto matching = [](const std::vector<Utf8Sequence>& seqs, const std::string& bytes) {
    int count = 0;
    for (const Utf8Sequence& s : seqs) {
      if (s.length != bytes.size()) continue;
      bool ok = true;
      for (size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<uint8_t>(bytes[i]);
        ok = ok && s.ranges[i].low <= b && b <= s.ranges[i].high;
      }
      count += ok;
    }
    return count;
  };
  std::mt19937 rng(3);
  const std::pair<char32_t, char32_t> fixed[] = {{0, 0x10FFFF},    {0x7F, 0x80},      {0x7FF, 0x800},
                                                 {0xD000, 0xE100}, {0xFFFF, 0x10000}, {0x10FFFF, 0x10FFFF},
                                                 {0xD800, 0xDFFF}};
  std::vector<std::pair<char32_t, char32_t>> ranges(std::begin(fixed), std::end(fixed));
  for (int i = 0; i < 20; ++i) {
    char32_t a = rng() % 0x110000;
    char32_t b = rng() % 0x110000;
    ranges.emplace_back(std::min(a, b), std::max(a, b));
  }
  for (auto [low, high] : ranges) {
    std::vector<Utf8Sequence> seqs;
    utf8_sequences(low, high, seqs);
    for (size_t i = 1; i < seqs.size(); ++i) {
      // Ascending: each sequence starts above the previous one's end.
      std::string prev;
      std::string cur;
      for (int k = 0; k < seqs[i - 1].length; ++k) prev += static_cast<char>(seqs[i - 1].ranges[k].high);
      for (int k = 0; k < seqs[i].length; ++k) cur += static_cast<char>(seqs[i].ranges[k].low);
      // Shorter encodings hold smaller code points, and at equal length byte order is code point
      // order. std::string compares its characters as unsigned, so bytes from 0x80 up sort
      // correctly even where char is signed.
      EXPECT_TRUE(prev.size() < cur.size() || (prev.size() == cur.size() && prev < cur));
    }
    for (int probe = 0; probe < 2000; ++probe) {
      char32_t c = rng() % 0x110000;
      // The first four probes are low, low + 1, high and high - 1, where an off-by-one would show.
      // A neighbour outside the code space, including 0 - 1 wrapping around, is dropped by the
      // next check.
      if (probe < 4) c = probe < 2 ? low + probe : high - (probe - 2);
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) continue;
      bool inside = low <= c && c <= high;
      EXPECT_EQ(matching(seqs, encode(c)), inside ? 1 : 0)
          << std::hex << uint32_t{low} << "-" << uint32_t{high} << " " << uint32_t{c};
    }
  }
}

}  // namespace
}  // namespace lumidex::regex
