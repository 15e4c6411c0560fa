#include "engine/query/every_term.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/common/writer.h"
#include "engine/fst/prefix_automaton.h"
#include "engine/query/regex/regex.h"

namespace lumidex {
namespace {

std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TermDictionary dictionary_of(const std::set<std::string>& terms) {
  auto out = std::make_shared<std::vector<uint8_t>>();
  VecWriter writer(out);
  auto builder = TermDictionaryBuilder::create(writer);
  EXPECT_TRUE(builder.has_value());
  uint64_t at = 0;
  for (const std::string& term : terms) {
    EXPECT_TRUE(builder->insert(bytes_of(term), TermInfo{1, {at, at + 1}, {0, 0}}).has_value());
    ++at;
  }
  EXPECT_TRUE(builder->finish().has_value());
  auto dict = TermDictionary::open(FileSlice(OwnedBytes(std::move(*out))));
  EXPECT_TRUE(dict.has_value());
  return std::move(*dict);
}

TermNgrams ngrams_of(const std::set<std::string>& terms, bool record_facts = false) {
  TermNgramsWriter writer;
  if (record_facts) writer.record_facts(true);
  for (const std::string& term : terms) writer.add_term(bytes_of(term));
  auto ngrams = TermNgrams::open(FileSlice(OwnedBytes(std::move(*std::move(writer).serialize()))));
  EXPECT_TRUE(ngrams.has_value());
  return std::move(*ngrams);
}

std::shared_ptr<const Regex> regex(const std::string& pattern) {
  auto re = Regex::create(pattern);
  EXPECT_TRUE(re.has_value()) << pattern;
  return std::make_shared<const Regex>(std::move(*re));
}

ByteSet bytes(std::string_view text) {
  ByteSet set;
  for (char c : text) set.set(static_cast<uint8_t>(c));
  return set;
}

TEST(AcceptsEveryString, FromTheStartStateOverAnAlphabet) {
  ByteSet all;
  all.set();
  struct Case {
    std::string pattern;
    ByteSet alphabet;
    bool expected;
  };
  const std::vector<Case> cases = {
      // `.` leaves out the line feed and bytes that are not UTF-8.
      {".*", all, false},
      {".*", bytes("abc019-"), true},
      {".*", bytes("abc\n"), false},
      {".*", bytes("a\xc3\xa9"), false},  // a lead byte alone is not a character
      {"(?s).*", bytes("ab\n"), true},
      {"(?s).*", all, false},
      {"[a-z]*", bytes("az"), true},
      {"[a-z]*", bytes("az0"), false},
      {"[a-z]+", bytes("az"), false},  // the empty string
      {"a.*", bytes("a"), false},      // the empty string again
      {"", ByteSet(), true},           // over no bytes only the empty string, which "" matches
      {"x", ByteSet(), false},
  };
  for (const Case& c : cases) {
    auto re = regex(c.pattern);
    EXPECT_EQ(accepts_every_string(*re->table(), c.alphabet)[0], c.expected) << c.pattern;
  }
}

// Terms shaped like the words of real S3 keys: dictionary words, dates,
// numbered parts, hex ids, now and then a character beyond ASCII or a line
// feed (a field with the raw tokenizer keeps one).
std::string realistic_term(std::mt19937_64& rng, bool unicode, bool line_feeds) {
  static const char* const WORDS[] = {"report", "final", "invoice", "2021", "part", "log", "img", "backup", "v2"};
  static const char* const OTHERS[] = {"caf\xc3\xa9", "na\xc3\xafve", "\xe6\x97\xa5\xe5\xbf\x97", "a\nb"};
  std::string term;
  switch (rng() % 5) {
    case 0: term = WORDS[rng() % std::size(WORDS)]; break;
    case 1: term = std::to_string(20190101 + rng() % 40000); break;
    case 2: term = "part" + std::to_string(rng() % 100000); break;
    case 3:
      for (int i = 0; i < 12; ++i) term += "0123456789abcdef"[rng() % 16];
      break;
    default: term = std::string(WORDS[rng() % std::size(WORDS)]) + std::to_string(rng() % 1000); break;
  }
  if (unicode && rng() % 50 == 0) term = OTHERS[rng() % 3];
  if (line_feeds && rng() % 200 == 0) term = OTHERS[3];
  return term;
}

// Against a look at every term, for dictionaries where the answer is yes and
// where it is no only because of one term somewhere.
TEST(AcceptsEveryTerm, SameAnswerAsLookingAtEveryTerm) {
  const std::vector<std::string> patterns = {".*",      "(?s).*", "",          ".+",       "[a-z0-9]*",
                                             "[^\\n]*", "[^q].*", ".*final.*", "report.*", "(.|\n)*"};
  std::mt19937_64 rng(21);
  for (int round = 0; round < 24; ++round) {
    std::set<std::string> terms;
    const size_t n = 1 + rng() % (round % 4 == 0 ? 20 : 3000);
    while (terms.size() < n) terms.insert(realistic_term(rng, round % 3 == 1, round % 3 == 2));
    if (round % 5 == 4) terms.insert("");
    if (round % 7 == 6) terms.insert("qz");
    // Bytes that only short terms hold, which no trigram shows.
    if (round % 6 == 5) terms.insert(round % 12 == 5 ? "\n" : "\xc3");
    if (round % 8 == 7) terms.insert("x\n");
    TermDictionary dict = dictionary_of(terms);
    // The alphabet from the n-gram section is exactly the terms' bytes.
    const TermNgrams ngrams = ngrams_of(terms);
    const TermNgrams with_facts = ngrams_of(terms, true);
    std::string spelled;
    for (const std::string& term : terms) spelled += term;
    ASSERT_EQ(*term_alphabet(dict, ngrams), bytes(spelled)) << "round " << round;
    ASSERT_EQ(*term_alphabet_bound(dict, ngrams) & bytes(spelled), bytes(spelled)) << "round " << round;
    for (const std::string& pattern : patterns) {
      auto re = regex(pattern);
      bool expected = true;
      for (const std::string& term : terms) expected = expected && re->matches(term);
      for (const TermNgrams* with : {static_cast<const TermNgrams*>(nullptr), &ngrams, &with_facts}) {
        auto got = accepts_every_term(dict, re, with);
        ASSERT_TRUE(got.has_value()) << got.error().debug();
        EXPECT_EQ(*got, expected) << pattern << " round " << round << " terms " << n << " n-grams " << (with != nullptr)
                                  << " facts " << (with == &with_facts);
      }
    }
  }
}

// Every well-formed UTF-8 string over an alphabet: `.` takes whole
// characters, so `.*` rejects bytes that no character spells, and only
// strings of characters count.
TEST(AcceptsEveryString, EveryWellFormedUtf8StringOverAnAlphabet) {
  ByteSet all;
  all.set();
  ByteSet but_line_feed = all;
  but_line_feed.reset('\n');
  ByteSet lower_and_e_acute = bytes("abcdefghijklmnopqrstuvwxyz\xc3\xa9");
  struct Case {
    std::string pattern;
    ByteSet alphabet;
    bool expected;
  };
  const Case cases[] = {
      {".*", all, false},  // `.` takes no line feed
      {".*", but_line_feed, true},
      {"(?s).*", all, true},
      {".+", all, false},                     // the empty string
      {"[^é]*", all, false},                  // é itself
      {"[^é]*", bytes("abc\xc3\xa8"), true},  // è is spelled, é is not
      {"[a-z]*", all, false},
      {"([a-z]|é)*", lower_and_e_acute, true},  // \xc3 only goes on as é here
      {"([a-z]|é)*", all, false},
      {"[^\\n]*", all, false},  // a line feed is a character
      {"[^\\n]*", but_line_feed, true},
      {"[^\\n]*", bytes("ab\xd0\xbe\x80"), true},
      {"(..)*", all, false},      // characters in pairs only
      {".*[^a].*|", all, false},  // "a" holds no other letter and is not empty
  };
  for (const Case& c : cases) {
    auto re = regex(c.pattern);
    const std::optional<DfaTable> table = re->table();
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(accepts_every_utf8_string(*table, c.alphabet), c.expected) << c.pattern;
  }
}

TEST(AcceptsEveryTerm, EmptyDictionaryAndAutomataWithoutTable) {
  TermDictionary empty = TermDictionary::empty();
  EXPECT_TRUE(*accepts_every_term(empty, regex("x")));
  TermDictionary some = dictionary_of({"a", "b"});
  EXPECT_TRUE(*accepts_every_term(some, std::make_shared<AlwaysMatch>()));
  EXPECT_FALSE(*accepts_every_term(some, std::make_shared<PrefixAutomaton>(bytes_of("a"))));
}

TEST(AcceptsEveryTerm, NgramsOfAnotherDictionaryAreCorruptedData) {
  // More nodes than the first short look reads, so the alphabet is asked.
  std::set<std::string> terms;
  for (int i = 0; i < 300; ++i) terms.insert("part" + std::to_string(i * 7919));
  TermDictionary dict = dictionary_of(terms);
  terms.erase(terms.begin());
  const TermNgrams other = ngrams_of(terms);
  auto got = accepts_every_term(dict, regex(".*"), &other);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), LumidexError::Kind::DataCorruption) << got.error().debug();
}

}  // namespace
}  // namespace lumidex
