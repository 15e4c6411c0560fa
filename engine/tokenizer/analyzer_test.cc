#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/tokenizer/lower_caser.h"
#include "engine/tokenizer/remove_long_filter.h"
#include "engine/tokenizer/simple_tokenizer.h"
#include "engine/tokenizer/tokenizer_manager.h"

namespace lumidex {
namespace {

struct Tok {
  std::string text;
  size_t from;
  size_t to;
  size_t position;
  bool operator==(const Tok&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Tok& t) {
  return out << "{" << t.text << " " << t.from << "-" << t.to << " @" << t.position << "}";
}

std::vector<Tok> analyze(std::string_view analyzer_name, std::string_view text) {
  auto analyzer = TokenizerManager::default_manager().get(analyzer_name);
  EXPECT_TRUE(analyzer.has_value()) << analyzer_name;
  std::vector<Tok> out;
  BoxTokenStream stream = analyzer->token_stream(text);
  stream->process([&](const Token& t) {
    EXPECT_EQ(t.position_length, 1u);
    out.push_back({t.text, t.offset_from, t.offset_to, t.position});
  });
  return out;
}

std::string repeat(std::string_view unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

struct Case {
  std::string analyzer;
  std::string text;
  std::vector<Tok> expected;
};

std::vector<Case> registration_cases() {
  const std::string a40 = repeat("a", 40);
  const std::string a39 = repeat("a", 39);
  return {
      {"default", "Hello, World!", {{"hello", 0, 5, 0}, {"world", 7, 12, 1}}},
      {"default", "rock'n'roll 2nd", {{"rock", 0, 4, 0}, {"n", 5, 6, 1}, {"roll", 7, 11, 2}, {"2nd", 12, 15, 3}}},
      {"default", "a " + a40 + " b", {{"a", 0, 1, 0}, {"b", 43, 44, 2}}},
      {"default", a39, {{a39, 0, 39, 0}}},
      {"default", a40, {}},
      // 20 two-byte letters are 40 bytes: dropped.
      {"default", repeat("\xC3\xA9", 20), {}},
      {"default", repeat("\xC3\xA9", 19), {{repeat("\xC3\xA9", 19), 0, 38, 0}}},
      // A grave, E acute, I circumflex.
      {"default", "\xC3\x80\xC3\x89\xC3\x8E", {{"\xC3\xA0\xC3\xA9\xC3\xAE", 0, 6, 0}}},
      {"default", "", {}},
      {"default", " ,.;-_/ !? ", {}},
      // Separators: every non-alphanumeric character, ASCII or not (U+00A0, U+2014).
      {"default",
       "logs/2024-01-05/App_Server.LOG",
       {{"logs", 0, 4, 0},
        {"2024", 5, 9, 1},
        {"01", 10, 12, 2},
        {"05", 13, 15, 3},
        {"app", 16, 19, 4},
        {"server", 20, 26, 5},
        {"log", 27, 30, 6}}},
      {"default", "x\xC2\xA0y\xE2\x80\x94z", {{"x", 0, 1, 0}, {"y", 3, 4, 1}, {"z", 7, 8, 2}}},
      // Numeric categories Nd (Arabic-Indic 3), Nl (Roman numeral 2), No (superscript 2) are alphanumeric.
      {"default",
       "\xD9\xA3 \xE2\x85\xA1 \xC2\xB2",
       {{"\xD9\xA3", 0, 2, 0}, {"\xE2\x85\xB1", 3, 6, 1}, {"\xC2\xB2", 7, 9, 2}}},
      // Capital sigma lowercases to small sigma even at the end of a word.
      {"default", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", {{"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83", 0, 8, 0}}},
      // Capital I with dot above: full mapping, i + combining dot (3 bytes for 2).
      {"default", "\xC4\xB0stanbul", {{"i\xCC\x87stanbul", 0, 9, 0}}},
      // Mixed ASCII and non-ASCII in one token.
      {"default", "Caf\xC3\x89 MUNCHEN", {{"caf\xC3\xA9", 0, 5, 0}, {"munchen", 6, 13, 1}}},
      {"raw", "", {{"", 0, 0, 0}}},
      {"raw", "Hello, World!", {{"Hello, World!", 0, 13, 0}}},
      {"whitespace",
       " a\tB,c\n\x0B \xC3\x89\r\fd ",
       {{"a", 1, 2, 0}, {"B,c", 3, 6, 1}, {"\x0B", 7, 8, 2}, {"\xC3\x89", 9, 11, 3}, {"d", 13, 14, 4}}},
      {"whitespace", "   ", {}},
      {"en_stem", "Running Dogs", {{"run", 0, 7, 0}, {"dog", 8, 12, 1}}},
  };
}

TEST(Analyzer, TokensOfTheDefaultRegistrations) {
  for (const Case& c : registration_cases()) {
    EXPECT_EQ(analyze(c.analyzer, c.text), c.expected) << c.analyzer << " on \"" << c.text << "\"";
  }
}

TEST(Analyzer, AReusedStreamGivesTheTokensOfAFreshOne) {
  // One stream per analyzer goes through every text of the table, left
  // after its first token or run to its end, as indexing leaves it; each
  // restart must give exactly a fresh stream's tokens (positions from 0,
  // nothing of the text before).
  for (const char* name : {"default", "raw", "whitespace", "en_stem"}) {
    auto analyzer = TokenizerManager::default_manager().get(name);
    ASSERT_TRUE(analyzer.has_value());
    BoxTokenStream stream;
    bool stop_early = false;
    for (const Case& c : registration_cases()) {
      if (c.analyzer != name) continue;
      for (bool early : {false, true}) {
        TokenStream& reused = analyzer->reuse_token_stream(stream, c.text);
        EXPECT_EQ(&reused, stream.get());
        std::vector<Tok> out;
        reused.process([&](const Token& t) { out.push_back({t.text, t.offset_from, t.offset_to, t.position}); });
        EXPECT_EQ(out, c.expected) << name << " on \"" << c.text << "\"";
        // Leave it half-read for the next text.
        analyzer->reuse_token_stream(stream, early != stop_early ? c.text : "one two three").advance();
      }
      stop_early = !stop_early;
    }
  }
}

// Passes every token on unchanged. Put first, it keeps an analyzer from
// being made as one stream, so the filters run one by one.
class PassThrough final : public TokenFilter {
 public:
  BoxTokenStream transform(BoxTokenStream stream) const override { return stream; }
  std::unique_ptr<TokenFilter> box_clone() const override { return std::make_unique<PassThrough>(); }
};

std::vector<Tok> tokens_of(TokenStream& stream) {
  std::vector<Tok> out;
  stream.process([&](const Token& t) { out.push_back({t.text, t.offset_from, t.offset_to, t.position}); });
  return out;
}

TEST(Analyzer, TheDefaultChainAsOneStreamGivesTheTokensOfItsFilters) {
  // Lengths around the limit before and after lowercasing (U+0130 is two
  // bytes, its lowercase three), invalid bytes, dropped runs between kept
  // ones, and a stream reused across the texts.
  const std::string texts[] = {"Hello, World! " + repeat("A", 39) + " " + repeat("B", 40) + " c",
                               repeat("\xC4\xB0", 19) + " " + repeat("\xC4\xB0", 20) + " x",
                               "Caf\xC3\x89-\xCE\xA3\xCE\xA3 MIXED\xC3\x80"
                               "case 42",
                               "a\xC0\xFF"
                               "B\xE2\x82 \xF0\x9F\x98",
                               "",
                               repeat("Z", 50),
                               "logs/2024-01-05/App_Server.LOG"};
  for (int limit : {1, 2, 40}) {
    const TextAnalyzer fused = TextAnalyzer::from(SimpleTokenizer())
                                   .filter(RemoveLongFilter::limit(static_cast<size_t>(limit)))
                                   .filter(LowerCaser());
    const TextAnalyzer one_by_one = TextAnalyzer::from(SimpleTokenizer())
                                        .filter(PassThrough())
                                        .filter(RemoveLongFilter::limit(static_cast<size_t>(limit)))
                                        .filter(LowerCaser());
    BoxTokenStream reused;
    for (const std::string& text : texts) {
      const std::vector<Tok> expected = tokens_of(*one_by_one.token_stream(text));
      EXPECT_EQ(tokens_of(*fused.token_stream(text)), expected) << limit << " on \"" << text << "\"";
      EXPECT_EQ(tokens_of(fused.reuse_token_stream(reused, text)), expected) << limit << " on \"" << text << "\"";
    }
  }
}

TEST(Analyzer, InvalidUtf8IsNeverReadPastItsEnd) {
  // Truncated sequences at the end, stray continuation bytes, overlong and
  // surrogate forms: they separate tokens and nothing reads out of bounds.
  const std::string texts[] = {"ab\xC3",
                               "ab\xE2\x82",
                               "\xF0\x9F\x98",
                               "\x80x\xBFy",
                               "a\xC0\xAF"
                               "b",
                               "a\xED\xA0\x80"
                               "b",
                               "\xF4\x90\x80\x80z",
                               "\xFF"};
  for (const std::string& text : texts) {
    // Copy into an exact-size heap buffer so AddressSanitizer sees any over-read.
    std::unique_ptr<char[]> exact(new char[text.size()]);
    std::memcpy(exact.get(), text.data(), text.size());
    std::string_view view(exact.get(), text.size());
    for (const char* name : {"default", "whitespace", "raw"}) {
      for (const Tok& t : analyze(name, view)) {
        EXPECT_LE(t.to, text.size());
        EXPECT_LE(t.from, t.to);
      }
    }
  }
  EXPECT_EQ(analyze("default",
                    "a\xC0"
                    "b"),
            (std::vector<Tok>{{"a", 0, 1, 0}, {"b", 2, 3, 1}}));
  // The lowercaser keeps bytes that are not characters.
  EXPECT_EQ(analyze("whitespace", "A\xFF"), (std::vector<Tok>{{"A\xFF", 0, 2, 0}}));
}

TEST(Analyzer, FreshTokenAndNext) {
  Token fresh;
  EXPECT_EQ(fresh.position, std::numeric_limits<size_t>::max());
  EXPECT_GE(fresh.text.capacity(), 200u);
  EXPECT_EQ(fresh.position_length, 1u);

  auto analyzer = TokenizerManager::default_manager().get("default");
  BoxTokenStream stream = analyzer->token_stream("one two");
  const Token* first = stream->next();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->text, "one");
  ASSERT_NE(stream->next(), nullptr);
  EXPECT_EQ(stream->token().text, "two");
  EXPECT_EQ(stream->next(), nullptr);
  EXPECT_EQ(stream->next(), nullptr);
}

TEST(Analyzer, AsciiTokensReuseOneTextBuffer) {
  // The token's text keeps its reserved room from the first token to the
  // last: neither the tokenizer nor the in-place lowercasing reallocates it.
  auto analyzer = TokenizerManager::default_manager().get("default");
  const std::string text = "Alpha BETA gamma 2024 " + std::string(150, 'x') + " Omega";
  BoxTokenStream stream = analyzer->token_stream(text);
  const char* buffer = nullptr;
  size_t count = 0;
  while (stream->advance()) {
    if (buffer == nullptr) buffer = stream->token().text.data();
    EXPECT_EQ(stream->token().text.data(), buffer) << stream->token().text;
    ++count;
  }
  EXPECT_EQ(count, 5u);  // the 150-letter run is dropped, its position kept
}

}  // namespace
}  // namespace lumidex
