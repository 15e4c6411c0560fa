#include "engine/query/trigram_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

// The plan worked out byte by byte over the whole table, as the definition
// reads: the shortest key found trying bytes in ascending order, and a
// trigram of it required when no accepting state is reachable without it.
std::vector<Trigram> required_byte_by_byte(const DfaTable& table) {
  const size_t n = table.num_states();
  if (n == 0 || n > TRIGRAM_PLAN_MAX_STATES) return {};
  size_t first_bytes = 0;
  for (size_t b = 0; b < 256; ++b) first_bytes += table.next[b] != DfaTable::DEAD;
  if (first_bytes <= TRIGRAM_PLAN_MAX_ANCHORED_BYTES) return {};
  std::vector<uint32_t> parent(n, DfaTable::DEAD), queue{0};
  std::vector<uint8_t> via(n, 0);
  std::vector<bool> seen(n, false);
  seen[0] = true;
  std::vector<uint8_t> key;
  bool found = false;
  for (size_t head = 0; head < queue.size() && !found; ++head) {
    const uint32_t s = queue[head];
    if (table.is_match[s]) {
      for (uint32_t t = s; t != 0; t = parent[t]) key.insert(key.begin(), via[t]);
      found = true;
      break;
    }
    for (size_t b = 0; b < 256; ++b) {
      const uint32_t to = table.next[s * 256 + b];
      if (to == DfaTable::DEAD || seen[to]) continue;
      seen[to] = true;
      parent[to] = s;
      via[to] = static_cast<uint8_t>(b);
      queue.push_back(to);
    }
  }
  std::vector<Trigram> out;
  if (!found) return out;
  for (size_t i = 0; i + 3 <= key.size() && i < 16; ++i) {
    const std::array<uint8_t, 3> w{key[i], key[i + 1], key[i + 2]};
    if (std::find(out.begin(), out.end(), make_trigram(w[0], w[1], w[2])) != out.end()) continue;
    // States paired with the bytes of `w` the text read so far ends with.
    std::vector<bool> visited(n * 4, false);
    std::vector<std::pair<uint32_t, size_t>> stack{{0, 0}};
    visited[0] = true;
    bool avoidable = false;
    while (!stack.empty() && !avoidable) {
      auto [s, k] = stack.back();
      stack.pop_back();
      if (table.is_match[s]) avoidable = true;
      for (size_t b = 0; b < 256 && !avoidable; ++b) {
        const uint32_t to = table.next[s * 256 + b];
        if (to == DfaTable::DEAD) continue;
        std::vector<uint8_t> text(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(k));
        text.push_back(static_cast<uint8_t>(b));
        size_t spelled = 0;
        for (size_t l = std::min<size_t>(text.size(), 3); l > 0 && spelled == 0; --l) {
          if (std::equal(text.end() - static_cast<std::ptrdiff_t>(l), text.end(), w.begin())) spelled = l;
        }
        if (spelled == 3 || visited[to * 4 + spelled]) continue;
        visited[to * 4 + spelled] = true;
        stack.emplace_back(to, spelled);
      }
    }
    if (!avoidable) out.push_back(make_trigram(w[0], w[1], w[2]));
  }
  return out;
}

// The analysis steps by classes of bytes the automaton does not tell apart;
// it must find what the byte-by-byte definition finds, including where a
// byte of the trigram shares its class with others or a class's smallest
// byte belongs to the trigram.
TEST(TrigramPlan, ByteClassesFindWhatEveryByteFinds) {
  const std::string_view patterns[] = {
      ".*final.*",        ".*[a-z]inal.*",     ".*a[a-z]a.*",   ".*aaa.*",           ".*abab.*",
      ".*[^x]yz.*",       ".*\\x00ab.*",       ".*[a-c]{3}.*",  "[a-z]*aab[a-z]*",   ".*(ab|ba)c.*",
      ".*caf\u00e9.*",    "(?i).*stra\u00dfe", ".*\\d\\d\\d.*", ".*[ -~]abc[ -~].*", ".*\\.csv",
      ".*\u00ff\u00fe.*", ".*xyz.*xyz.*",      ".*a.b.c.*",     ".*(abc|abd).*",     "[^a]*aaa",
  };
  for (std::string_view pattern : patterns) {
    auto regex = Regex::create(pattern);
    ASSERT_TRUE(regex.has_value()) << pattern;
    std::optional<TrigramPlan> plan = plan_trigram_lookup(*regex);
    std::vector<Trigram> expected = required_byte_by_byte(*regex->table());
    EXPECT_EQ(plan ? plan->required : std::vector<Trigram>{}, expected) << pattern;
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
