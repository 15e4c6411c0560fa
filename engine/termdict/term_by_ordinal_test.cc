/*
 * Checks the lookup from ordinal to term against dictionaries built in memory. The terms are kept
 * sorted and distinct, so a term's index in the vector is also its ordinal, and the vector serves
 * as the expected answer. One test reads back each term, one compares automaton verdicts with a
 * plain prefix check, and one asks for ordinals that do not exist.
 */
#include "engine/termdict/term_by_ordinal.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/common/binary_serializable.h"
#include "engine/fst/prefix_automaton.h"
#include "engine/termdict/term_dictionary.h"

namespace lumidex {
namespace {

std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// `terms` must be sorted by bytes and free of duplicates, or insert_key fails.
TermDictionary build(const std::vector<std::string>& terms) {
  auto out = std::make_shared<std::vector<uint8_t>>();
  VecWriter writer(out);
  auto builder = TermDictionaryBuilder::create(writer);
  EXPECT_TRUE(builder.has_value());
  for (const std::string& key : terms) {
    EXPECT_TRUE(builder->insert_key(bytes_of(key)).has_value());
    // The values are not looked at here, but finish() asserts that there is one for each key.
    builder->insert_value(TermInfo{});
  }
  EXPECT_TRUE(builder->finish().has_value());
  auto dict = TermDictionary::open(FileSlice(OwnedBytes::copy_of(std::span<const uint8_t>(*out))));
  EXPECT_TRUE(dict.has_value()) << dict.error().debug();
  return std::move(*dict);
}

// Terms that are prefixes of others, share long prefixes and suffixes, fan
// out over many bytes at one node, and hold multi-byte characters.
std::vector<std::string> tricky_terms() {
  // The set removes duplicates and sorts. Strings compare as unsigned bytes, so terms starting
  // with bytes above 127 land where the dictionary expects them.
  std::set<std::string> terms = {"a", "ab",    "abc",     "abcd",      "abd",
                                 "b", "final", "finally", "semifinal", "\xc3\xa9t\xc3\xa9"};
  for (int byte = 1; byte < 256; byte += 3) terms.insert(std::string(1, static_cast<char>(byte)) + "x");
  // The fixed seed gives the same terms in each run, so a failing ordinal can be reproduced.
  std::mt19937 rng(9);
  // The loop counts distinct terms, so a repeated random term simply costs another round.
  while (terms.size() < 3000) {
    std::string term = "part-";
    for (int len = 1 + static_cast<int>(rng() % 12); len > 0; --len) term += "0123456789abcdef"[rng() % 16];
    terms.insert(term);
  }
  return {terms.begin(), terms.end()};
}

TEST(TermByOrdinal, EveryOrdinalGivesItsTerm) {
  const std::vector<std::string> terms = tricky_terms();
  TermDictionary dict = build(terms);
  std::vector<uint8_t> key;
  for (uint64_t ord = 0; ord < terms.size(); ++ord) {
    ASSERT_TRUE(term_of_ordinal(dict.fst(), ord, key).has_value()) << ord;
    EXPECT_EQ(std::string(key.begin(), key.end()), terms[ord]) << ord;
  }
}

TEST(TermByOrdinal, TheAutomatonJudgesTheTermOfTheOrdinal) {
  const std::vector<std::string> terms = tricky_terms();
  TermDictionary dict = build(terms);
  // The empty prefix accepts every term and "zz" accepts none, which covers both extremes.
  for (std::string_view prefix : {"", "a", "ab", "fin", "part-0", "zz"}) {
    PrefixAutomaton automaton(bytes_of(prefix));
    for (uint64_t ord = 0; ord < terms.size(); ++ord) {
      auto accepted = automaton_accepts_ordinal(dict.fst(), ord, automaton);
      ASSERT_TRUE(accepted.has_value()) << ord;
      EXPECT_EQ(*accepted, terms[ord].starts_with(prefix)) << prefix << " " << terms[ord];
    }
  }
}

TEST(TermByOrdinal, AnOrdinalPastTheLastTermIsAnError) {
  TermDictionary dict = build({"a", "b"});
  std::vector<uint8_t> key;
  // Two terms have the ordinals 0 and 1, so 2 is the first one past the end. In the empty
  // dictionary below, even 0 is too large.
  EXPECT_FALSE(term_of_ordinal(dict.fst(), 2, key).has_value());
  EXPECT_FALSE(term_of_ordinal(build({}).fst(), 0, key).has_value());
}

}  // namespace
}  // namespace lumidex
