/*
 * Pins the behaviour of Regex with hand-picked patterns. Two kinds of tables drive most of it: one
 * pairs a pattern with terms it must accept and reject, the other with the reason its build must
 * fail, and a loop sends each pattern through Regex::create. The remaining tests fix error texts,
 * the exact edges of the state and size limits, and the byte-by-byte operations. The limit tests
 * rest on exact instruction and state counts, so a change to the compiler or the automaton builder
 * can move their numbers without changing what any pattern matches. Each test builds its own
 * values and shares no state with the others.
 */
#include "engine/query/regex/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/query/regex/compiler.h"
#include "engine/query/regex/parser.h"

namespace lumidex {
namespace {

// One pattern with terms on both sides. Either list may be empty, as for a class without members,
// which has nothing to match. Terms are raw bytes and need not be valid UTF-8.
struct MatchCase {
  std::string pattern;
  std::vector<std::string> matches;
  std::vector<std::string> non_matches;
};

TEST(RegexTest, MatchesWholeTermsOnly) {
  // Some rows hold rules that are easy to miss. Set operators in a class apply from left to right:
  // [a-z&&b-y--c] is first b to y, then loses c. (?U) swaps greediness, so a*? is the greedy form
  // there and builds, while plain a* under (?U) is refused as lazy in the failure table. Folding
  // is one character to one character, so (?i)straße accepts STRAßE but not strasse. \d, \w and \s
  // follow Unicode, whereas [:digit:] and [:alpha:] are limited to ASCII.
  const std::vector<MatchCase> cases = {
      {"abc.*", {"abc", "abcdef"}, {"xabc", "ab", ""}},
      {"ab", {"ab"}, {"abc", "a", "xab", ""}},
      {"report.*", {"report", "report2021.pdf"}, {"repor", "areport"}},
      {".*final.*", {"final", "the_final_cut"}, {"fina", "fin al"}},
      {"inv.*2021.*", {"inv2021", "invoice-2021-03"}, {"inv202", "xinv2021"}},
      {"a.c.*", {"abc", "aéc", "a😀cdef"}, {"ac", "a\ncd", "abbc"}},
      {".*", {"", "anything", "é😀"}, {"\xff", "a\xc3"}},
      {"a.c", {"abc", "aéc", "a😀c", "a\rc"}, {"a\nc", "ac", "abbc"}},
      {"(?s)a.c", {"a\nc", "abc"}, {"ac"}},
      // Escapes.
      {"a\\.b\\*", {"a.b*"}, {"axb*", "a.bb"}},
      {"\\x41\\x{1F600}\\t\\n", {"A😀\t\n"}, {"A😀"}},
      {"\\[\\]\\(\\)\\{\\}\\|\\?\\+\\^\\$\\\\\\#\\&\\-\\~\\ ", {"[](){}|?+^$\\#&-~ "}, {}},
      // Classes.
      {"[a-c]+", {"abcba"}, {"abd", ""}},
      {"[^a]", {"b", "é", "😀", "\n"}, {"a", "", "bb"}},
      {"[]a]", {"]", "a"}, {"b"}},
      {"[^]a]", {"b"}, {"]", "a"}},
      {"[a-]", {"a", "-"}, {"b"}},
      {"[-a]", {"a", "-"}, {"b"}},
      {"[a[bc]]+", {"abc"}, {"d"}},
      {"[a-z&&[^aeiou]]+", {"bcd", "xyz"}, {"bad", "B"}},
      {"[\\w--\\d]+", {"abc_é"}, {"a1", "1"}},
      {"[a-c~~b-d]+", {"a", "d", "ad"}, {"b", "c"}},
      {"[a-z&&b-y--c]", {"b", "y"}, {"a", "c", "z"}},
      {"[[:digit:]x]+", {"5x", "x"}, {"a", "٣"}},
      {"[[:^alpha:]]", {"5", "é"}, {"a"}},
      {"[\\x{3b1}-\\x{3c9}]", {"α", "ω", "ς"}, {"a", "Ω"}},
      // Perl classes and Unicode properties.
      {"\\d+", {"123", "١٢٣"}, {"12a", ""}},
      {"\\D", {"a", "é"}, {"1", "١"}},
      {"\\w+", {"héllo_1", "Ωμέγα"}, {"a-b", " "}},
      {"\\W", {"-", " "}, {"a", "_"}},
      {"\\s+", {" \t\n", "\u00a0\u2003"}, {"a", ""}},
      {"\\S", {"a"}, {" ", "\u2003"}},
      {"\\pL+", {"héllo", "Ωμέγα", "漢字"}, {"a1", ""}},
      {"\\p{Lu}", {"A", "Ω"}, {"a", "ω"}},
      {"\\p{Greek}+", {"αβγ", "Ω"}, {"abc"}},
      {"\\p{Script=Latin}+", {"abc", "é"}, {"α"}},
      {"\\P{L}", {"1", "-"}, {"a", "α"}},
      {"\\p{^L}", {"1"}, {"a"}},
      {"\\p{Alphabetic}", {"a", "漢"}, {"1"}},
      {"\\p{Any}", {"a", "😀"}, {""}},
      // Groups and alternation.
      {"ab(|c)", {"ab", "abc"}, {"abcc", "a"}},
      {"(?:ab)?c", {"c", "abc"}, {"ac", "bc"}},
      {"a|b|", {"a", "b", ""}, {"ab"}},
      {"(a|bc)+", {"a", "bca", "abcbc"}, {"", "b", "abcb"}},
      {"(?P<year>\\d{4})-(?<month>\\d\\d)", {"2021-03"}, {"2021-3", "21-03"}},
      {"()", {""}, {"a"}},
      // Repetitions.
      {"a?", {"", "a"}, {"aa"}},
      {"a*", {"", "a", "aaaa"}, {"b", "ab"}},
      {"a+b*", {"a", "aabbb"}, {"b", ""}},
      {"a{2}", {"aa"}, {"a", "aaa"}},
      {"a{2,}", {"aa", "aaaaa"}, {"a"}},
      {"a{2,3}", {"aa", "aaa"}, {"a", "aaaa"}},
      {"a{0}", {""}, {"a"}},
      {"a{0,2}b", {"b", "ab", "aab"}, {"aaab"}},
      {"(?:a{1,2}){2}", {"aa", "aaa", "aaaa"}, {"a", "aaaaa"}},
      {"a**", {"", "aaa"}, {"b"}},
      {"(?:){4294967295}a", {"a"}, {""}},
      {"(?:a*)*b", {"b", "aab"}, {"a"}},
      // Flags.
      {"(?i)abc", {"abc", "ABC", "aBc"}, {"abd"}},
      {"a(?i)b", {"ab", "aB"}, {"Ab", "AB"}},
      {"(?i:a)b", {"ab", "Ab"}, {"AB"}},
      {"(a(?i)b)c", {"abc", "aBc"}, {"aBC"}},
      {"(?i)a(?-i)b", {"Ab", "ab"}, {"AB"}},
      {"(?i)s", {"s", "S", "ſ"}, {"t"}},
      {"(?i)k", {"k", "K", "\u212a"}, {"x"}},
      {"(?i)σ", {"σ", "Σ", "ς"}, {"s"}},
      {"(?i)ſ", {"s", "S", "ſ"}, {}},
      {"(?i)straße", {"STRAßE", "straße"}, {"strasse"}},
      {"(?i)[a-c]+", {"aBC"}, {"d"}},
      {"(?i)[^a]", {"b"}, {"a", "A"}},
      {"(?i)\\p{Lu}", {"a", "A"}, {"1"}},
      {"(?x) a b # a comment\n c", {"abc"}, {"a b c"}},
      {"(?x)a\\ b", {"a b"}, {"ab"}},
      {"(?x)[a b]", {"a", "b"}, {" "}},
      {"(?U)a*?", {"", "aa"}, {"b"}},
      {"(?-u)abc", {"abc"}, {"ABC"}},
      // Classes without members never match (not even by skipping them).
      {"a[a&&b]c", {}, {"ac", "abc", "aac"}},
      {"a[a&&b]?c", {"ac"}, {"abc"}},
      {"a\\P{Any}c", {}, {"ac"}},
  };
  for (const MatchCase& c : cases) {
    auto regex = Regex::create(c.pattern);
    // A pattern that fails to build ends the test, because the lines below dereference the result.
    // error() is evaluated just when the assertion fails; on a value it would be undefined
    // behaviour.
    ASSERT_TRUE(regex.has_value()) << c.pattern << ": " << regex.error().display();
    for (const std::string& term : c.matches) EXPECT_TRUE(regex->matches(term)) << c.pattern << " ~ " << term;
    for (const std::string& term : c.non_matches) EXPECT_FALSE(regex->matches(term)) << c.pattern << " !~ " << term;
  }
}

// The reason is the tested contract; the message is printed to explain a mismatch but not
// compared.
struct FailureCase {
  std::string pattern;
  RegexErrorReason reason;
};

TEST(RegexTest, BuildFailuresGiveTheirReason) {
  using R = RegexErrorReason;
  // The limit rows separate the two bounds. a{1000000} needs a million instructions of 24 bytes,
  // well over 10 MiB, and fails before an automaton is built. a{1000} takes just 24000 bytes but
  // needs 1001 states. (?:a|b)*a(?:a|b){10} is a short program too, yet its automaton has to
  // remember which of the last 11 letters were a, which takes 2^11 = 2048 states. Among the syntax
  // rows, "\xed\xa0\x80" is an encoded surrogate and "\xc3" a sequence cut short, so the pattern
  // text itself must be valid UTF-8.
  const std::vector<FailureCase> cases = {
      // Syntax.
      {"(", R::Syntax},
      {"a)", R::Syntax},
      {"(a", R::Syntax},
      {"[a", R::Syntax},
      {"[]", R::Syntax},
      {"[a-", R::Syntax},
      {"*a", R::Syntax},
      {"a|*", R::Syntax},
      {"(?i)*", R::Syntax},
      {"{2}", R::Syntax},
      {"a{", R::Syntax},
      {"a{x}", R::Syntax},
      {"a{2", R::Syntax},
      {"a{3,2}", R::Syntax},
      {"a{99999999999}", R::Syntax},
      {"[z-a]", R::Syntax},
      {"\\1", R::Syntax},
      {"(a)\\1", R::Syntax},
      {"\\k<n>", R::Syntax},
      {"(?P<n>a)(?P=n)", R::Syntax},
      {"(?=a)", R::Syntax},
      {"(?!a)", R::Syntax},
      {"(?<=a)b", R::Syntax},
      {"(?<!a)b", R::Syntax},
      {"(?z)a", R::Syntax},
      {"(?)a", R::Syntax},
      {"(?i-)a", R::Syntax},
      {"(?--i)a", R::Syntax},
      {"(?ii)a", R::Syntax},
      {"(?P<n>a)(?<n>b)", R::Syntax},
      {"(?P<>a)", R::Syntax},
      {"(?P<1a>a)", R::Syntax},
      {"\\q", R::Syntax},
      {"\\", R::Syntax},
      {"\\x", R::Syntax},
      {"\\xZZ", R::Syntax},
      {"\\x{}", R::Syntax},
      {"\\x{D800}", R::Syntax},
      {"\\x{110000}", R::Syntax},
      {"\\x{000000041}", R::Syntax},
      {"\\p{Nope}", R::Syntax},
      {"\\p{", R::Syntax},
      {"\\p1", R::Syntax},
      {"[\\b]", R::Syntax},
      {"(?-u)\\pL", R::Syntax},
      {"(?-u)\\x{100}", R::Syntax},
      {"a\xff", R::Syntax},
      {"\xc3", R::Syntax},
      {"\xed\xa0\x80", R::Syntax},
      {std::string(300, '(') + std::string(300, ')'), R::Syntax},
      {std::string(300, '[') + "a" + std::string(300, ']'), R::Syntax},
      {"a" + std::string(300, '*'), R::Syntax},
      // Lazy repetitions.
      {"a*?", R::LazyRepetition},
      {"a+?", R::LazyRepetition},
      {"a??", R::LazyRepetition},
      {"a{2,3}?", R::LazyRepetition},
      {"(?U)a*", R::LazyRepetition},
      // Anchors.
      {"^a", R::EmptyAssertion},
      {"a$", R::EmptyAssertion},
      {"(?m)^a", R::EmptyAssertion},
      {"\\Aa", R::EmptyAssertion},
      {"a\\z", R::EmptyAssertion},
      // Word boundaries.
      {"\\ba", R::WordBoundary},
      {"a\\B", R::WordBoundary},
      {"(?-u)\\b", R::WordBoundary},
      {"(?-u:\\B)", R::WordBoundary},
      // Byte-oriented elements.
      {"(?-u)\\xFF", R::Bytes},
      {"(?-u).", R::Bytes},
      {"(?s-u).", R::Bytes},
      {"(?-u)[a]", R::Bytes},
      {"(?-u)\\d", R::Bytes},
      {"(?i-u)a", R::Bytes},
      // Limits.
      {"a{1000000}", R::CompiledTooBig},
      {"a{1000}{1000}", R::CompiledTooBig},
      {"(?:a{1000}){1000}", R::CompiledTooBig},
      {"\\pL{100000}", R::CompiledTooBig},
      {"(?:){0,4294967295}", R::CompiledTooBig},
      {"(?:a|b)*a(?:a|b){10}", R::TooManyStates},
      {"a{1000}", R::TooManyStates},
  };
  for (const FailureCase& c : cases) {
    auto regex = Regex::create(c.pattern);
    ASSERT_FALSE(regex.has_value()) << c.pattern;
    EXPECT_EQ(regex.error().reason, c.reason) << c.pattern << ": " << regex.error().display();
  }
}

// Builds an alternation of `count` different numbers after `prefix`: words("", 3) is
// (?:1000000|1007919|1015838). No number repeats, so the alternatives cannot collapse into one.
std::string words(const std::string& prefix, int count) {
  std::string pattern = prefix + "(?:";
  for (int i = 0; i < count; ++i) pattern += (i ? "|" : "") + std::to_string(1000000 + i * 7919);
  return pattern + ")";
}

// Large or deeply nested patterns must come back as ordinary build failures. The expected reason
// also shows which stage stops them: the parser, the size limit, the state limit or the work
// bound.
TEST(RegexTest, HostileInputEndsInItsBuildFailure) {
  using R = RegexErrorReason;
  std::string huge_class = "[";
  // Five hundred copies of the same overlapping members: the union is no larger than that of one
  // copy, so the bulk falls on parsing and on merging ranges. Repeated 1000 times the class breaks
  // the size limit; repeated 30 times it fits and runs into the state limit instead.
  for (int i = 0; i < 500; ++i) huge_class += "\\pL\\x{10FFFF}-\\x{10FFFF}\\w";
  huge_class += "]";
  const std::vector<FailureCase> cases = {
      {std::string(10000, '('), R::Syntax},
      {std::string(10000, '(') + "a" + std::string(10000, ')'), R::Syntax},
      {std::string(10000, '['), R::Syntax},
      {"a" + std::string(10000, '+'), R::Syntax},
      {"a{1000000}", R::CompiledTooBig},
      {"a{1000}{1000}", R::CompiledTooBig},
      {words("", 10000), R::TooManyStates},
      // Every state holds the ten thousand restarts: the builder's work bound ends it.
      {words(".*", 10000), R::TooMuchWork},
      {"(?i)" + huge_class + "{1000}", R::CompiledTooBig},
      {"(?i)" + huge_class + "{30}", R::TooManyStates},
  };
  for (const FailureCase& c : cases) {
    auto regex = Regex::create(c.pattern);
    // These patterns run to tens of thousands of bytes, so a failure prints just the first 80.
    ASSERT_FALSE(regex.has_value()) << c.pattern.substr(0, 80);
    EXPECT_EQ(regex.error().reason, c.reason) << c.pattern.substr(0, 80) << ": " << regex.error().display();
  }
  // The work bound has a reason of its own: the program is small, its
  // automaton costly to build.
  EXPECT_EQ(Regex::create(words(".*", 10000)).error().display(),
            "too much work to build: the pattern needs more than 16777216 steps to build its automaton");
  // Copies of nothing cost nothing, however many.
  auto empty = Regex::create("(?:(?:){4294967295}){4294967295}");
  ASSERT_TRUE(empty.has_value());
  // The counts multiply to almost 2^64 copies, and the result is still the pattern for the empty
  // term.
  EXPECT_TRUE(empty->matches(""));
}

// Offsets count bytes from 0 and point at the construct that is wrong, not at the place where
// parsing stopped: the unclosed group is the parenthesis at byte 2 of "ab(c", and the bad range is
// the brace at byte 1 of "a{3,2}".
TEST(RegexTest, SyntaxErrorsSayWhereAndWhat) {
  auto regex = Regex::create("ab(c");
  ASSERT_FALSE(regex.has_value());
  EXPECT_EQ(regex.error().display(), "syntax: unclosed group at byte 2");
  EXPECT_EQ(Regex::create("a{3,2}").error().display(),
            "syntax: invalid repetition range: minimum above maximum at byte 1");
}

TEST(RegexTest, StateLimitAtItsExactBoundary) {
  // a{n} has the states "n, n-1, ... 0 letters to go": n + 1 of them.
  auto largest = Regex::create("a{999}");
  ASSERT_TRUE(largest.has_value()) << largest.error().display();
  // The limit is inclusive: exactly 1000 states are accepted. The empty state has no row in the
  // table and is not counted; otherwise this pattern would need 1001.
  EXPECT_EQ(largest->num_states(), 1000u);
  EXPECT_TRUE(largest->matches(std::string(999, 'a')));
  EXPECT_FALSE(largest->matches(std::string(998, 'a')));
  auto smallest = Regex::create("a{1000}");
  ASSERT_FALSE(smallest.has_value());
  EXPECT_EQ(smallest.error().reason, RegexErrorReason::TooManyStates);
}

// Builds (?:a|a|a) for a count of 3. Repeating the same letter makes the program longer while the
// automaton still needs a single step on 'a', so the size limit can be reached far below the state
// limit. A count of 0 gives the same pattern as 1.
std::string alternatives_of_a(size_t count) {
  std::string pattern = "(?:a";
  for (size_t i = 1; i < count; ++i) pattern += "|a";
  return pattern + ")";
}

TEST(RegexTest, SizeLimitAtItsExactBoundary) {
  // k alternatives of one byte compile to 3k - 2 instructions; the final
  // Match is not counted. 10485760 / 24 = 436906.67, and
  // (a|..1011..|a){144} b{442} is 144 * 3031 + 442 = 436906 instructions,
  // with 588 states.
  auto program = regex::compile(*regex::parse(alternatives_of_a(5)), Regex::DEFAULT_SIZE_LIMIT);
  ASSERT_TRUE(program.has_value());
  // 3 * 5 - 2 = 13 instructions for five alternatives, and one more for the final Match, which
  // size() includes although the limit does not.
  EXPECT_EQ(program->size(), 3 * 5 - 2 + 1u);

  // One copy of 1011 alternatives is 3 * 1011 - 2 = 3031 instructions. The b's appended below cost
  // one instruction each, which lets the total be set exactly.
  const std::string copies = alternatives_of_a(1011) + "{144}";
  auto largest_program = regex::compile(*regex::parse(copies + "b{442}"), Regex::DEFAULT_SIZE_LIMIT);
  ASSERT_TRUE(largest_program.has_value());
  EXPECT_EQ(largest_program->size(), 436906u + 1);
  auto largest = Regex::create(copies + "b{442}");
  ASSERT_TRUE(largest.has_value()) << largest.error().display();
  // One state for each of the 144 + 442 letters still to come, and the matching one: 587. The 1011
  // equal alternatives add none.
  EXPECT_EQ(largest->num_states(), 144u + 442 + 1);
  EXPECT_TRUE(largest->matches(std::string(144, 'a') + std::string(442, 'b')));
  // One more b makes 436907 instructions, or 10485768 bytes, 8 above the limit. The pattern before
  // it takes 10485744.
  auto smallest = Regex::create(copies + "b{443}");
  ASSERT_FALSE(smallest.has_value());
  EXPECT_EQ(smallest.error().reason, RegexErrorReason::CompiledTooBig);

  // The same boundary with a small limit: a{n} is n instructions.
  EXPECT_TRUE(Regex::with_size_limit(240, "a{10}").has_value());
  // a{10} fills the 240 bytes exactly and is accepted, so the limit itself is allowed; eleven
  // instructions need 264.
  auto over = Regex::with_size_limit(240, "a{11}");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().reason, RegexErrorReason::CompiledTooBig);
}

TEST(RegexTest, AutomatonOperations) {
  auto regex = Regex::create("ab");
  ASSERT_TRUE(regex.has_value());
  // Going through the base class makes the calls below use the virtual functions, as code that
  // knows just a TermAutomaton would.
  const TermAutomaton& automaton = *regex;
  auto s = automaton.start();
  EXPECT_EQ(s, 0u);
  EXPECT_TRUE(automaton.can_match(s));
  EXPECT_FALSE(automaton.is_match(s));
  s = automaton.accept(s, 'a');
  s = automaton.accept(s, 'b');
  EXPECT_TRUE(automaton.is_match(s));
  // No byte can extend "ab" to another match, yet can_match stays true: it turns false in the
  // empty state alone, one byte later.
  EXPECT_TRUE(automaton.can_match(s));
  s = automaton.accept(s, 'c');
  EXPECT_EQ(s, Regex::EMPTY);
  EXPECT_FALSE(automaton.can_match(s));
  EXPECT_FALSE(automaton.is_match(s));
  // The empty state stays empty whatever follows.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(automaton.accept(s, static_cast<uint8_t>(b)), Regex::EMPTY);
  EXPECT_EQ(automaton.accept(automaton.start(), 'x'), Regex::EMPTY);
  EXPECT_FALSE(regex->will_always_match(0));
  // Even .* gives false: a line feed or a byte that breaks UTF-8 still leads it to the empty
  // state.
  EXPECT_FALSE(Regex::create(".*")->will_always_match(0));
}

// Group kind, group names and a class of one letter must leave no trace in the automaton. The test
// compares state counts, not the transition tables.
TEST(RegexTest, SameProgramSameStates) {
  // Different texts, one program.
  auto a = Regex::create("(?:ab|cd)*e");
  auto b = Regex::create("(ab|cd)*(?:e)");
  auto c = Regex::create("(?P<x>ab|cd)*[e]");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->num_states(), b->num_states());
  EXPECT_EQ(a->num_states(), c->num_states());
}

}  // namespace
}  // namespace lumidex
