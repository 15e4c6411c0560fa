#include "engine/query/trigram_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/fst/prefix_automaton.h"
#include "engine/query/regex/regex.h"

namespace lumidex {
namespace {

std::vector<std::string> required(std::string_view pattern) {
  auto regex = Regex::create(pattern);
  EXPECT_TRUE(regex.has_value()) << pattern;
  std::optional<TrigramPlan> plan = plan_trigram_lookup(*regex);
  std::vector<std::string> out;
  if (!plan) return out;
  for (Trigram t : plan->required) {
    out.push_back({static_cast<char>(t >> 16), static_cast<char>((t >> 8) & 0xFF), static_cast<char>(t & 0xFF)});
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A trigram is required only when every key the pattern accepts holds it.
TEST(TrigramPlan, RequiresOnlyTrigramsEveryAcceptedKeyHolds) {
  struct Case {
    std::string_view pattern;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {".*final.*", {"fin", "ina", "nal"}},  // what the page sends for `*final`
      {".*final", {"fin", "ina", "nal"}},
      {".*fin.*al.*", {"fin"}},          // `al` may stand apart
      {".*(final|finish).*", {"fin"}},   // both alternatives hold `fin`
      {".*(final|draft).*", {}},         // no common trigram
      {".*fi(nal)?.*", {}},              // `fi` alone is accepted
      {".*[fg]inal.*", {"ina", "nal"}},  // the class leaves `fin` optional
      {".*f.nal.*", {"nal"}},            // `.` breaks every trigram but `nal`
      {".*a.c.*", {}},                   // no three literal bytes in a row
      {".*", {}},                        // accepts the empty key
      {".*ab*c.*", {}},                  // `ac` is accepted
      {".*(abc)+.*", {"abc"}},
      {"[a-z0-9]*cafe[0-9]*", {"afe", "caf"}},              // not anchored: 36 first bytes
      {"final.*", {}},                                      // anchored: the walk prunes it well
      {"inv.*2021.*", {}},                                  // anchored as well
      {"(?i).*final.*", {}},                                // `FINAL` holds none of them
      {".*caf\xc3\xa9.*", {"af\xc3", "caf", "f\xc3\xa9"}},  // bytes of a multi-byte character
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(required(c.pattern), expected) << c.pattern;
  }
}

TEST(TrigramPlan, AutomataBeyondTheStateBudgetGetNoPlan) {
  // A counted repetition needs a state per count.
  auto regex = Regex::create(".*final[0-9]{300}");
  ASSERT_TRUE(regex.has_value());
  EXPECT_GT(regex->num_states(), TRIGRAM_PLAN_MAX_STATES);
  EXPECT_FALSE(plan_trigram_lookup(*regex).has_value());
  // Any automaton works through the interface: a prefix is anchored.
  const std::string prefix = "final";
  EXPECT_FALSE(
      plan_trigram_lookup(PrefixAutomaton(std::span(reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size())))
          .has_value());
}

}  // namespace
}  // namespace lumidex
