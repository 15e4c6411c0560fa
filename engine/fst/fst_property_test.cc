// Random key sets against a sorted std::map as the model: lookups, streams
// over ranges and automata, and the union of several transducers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "engine/fst/alphabet.h"
#include "engine/fst/fst.h"
#include "engine/fst/prefix_automaton.h"
#include "engine/fst/stream.h"
#include "engine/fst/test_util.h"
#include "engine/fst/union.h"

namespace lumidex {
namespace {

using fst_test::build_bytes;
using fst_test::bytes_of;
using fst_test::open_fst;
using fst_test::str_of;
using Model = std::map<std::string, uint64_t>;

// Keys over a few alphabets so that prefixes and suffixes are shared, some
// with every byte value, the empty key now and then, outputs up to 2^64 - 1.
Model random_model(std::mt19937_64& rng, size_t n) {
  Model model;
  std::uniform_int_distribution<int> mode(0, 3);
  const std::string small = "ab";
  // The NUL entry is built with a count because the literal "\0" would convert to an empty string.
  const std::string words[] = {"log", "s", "2024", "/", ".", "-x", "data", "\xff", std::string(1, '\0')};
  std::uniform_int_distribution<int> len(0, 12);
  for (size_t k = 0; k < n; ++k) {
    std::string key;
    int m = mode(rng), l = len(rng);
    for (int i = 0; i < l; ++i) {
      if (m == 0) key += small[rng() % small.size()];
      // In this mode the length counts words, not bytes, so keys grow longer than 12 bytes and
      // share whole runs with each other.
      if (m == 1) key += words[rng() % std::size(words)];
      if (m >= 2) key += static_cast<char>(rng() % 256);
    }
    uint64_t value;
    // Small, near-maximum and full-range values are mixed, so one transducer has to hold outputs
    // that need one byte next to outputs that need all eight.
    switch (rng() % 3) {
      case 0: value = rng() % 100; break;
      case 1: value = UINT64_MAX - rng() % 100; break;
      default: value = rng(); break;
    }
    // A key drawn twice keeps its last value, so the model can hold fewer than n keys; tests
    // compare with model.size(), not with n.
    model[key] = value;
  }
  return model;
}

// The map's order is the byte order the transducer needs: std::string compares chars as unsigned,
// so "a" (0x61) comes before "\xff".
std::vector<std::pair<std::string, uint64_t>> entries_of(const Model& model) { return {model.begin(), model.end()}; }

// Drains the stream. advance() also returns false on a failure, so the error is checked after the
// loop; otherwise a walk cut short would look like a normal end.
std::vector<std::pair<std::string, uint64_t>> collect(FstStream& stream) {
  std::vector<std::pair<std::string, uint64_t>> out;
  while (stream.advance()) out.emplace_back(str_of(stream.key()), stream.output());
  EXPECT_FALSE(stream.error().has_value());
  return out;
}

// Half of the bounds, for a non-empty model, start from a real key so that they fall on or close
// to stored keys. From "data" come "data" itself, "datb" when the last byte is raised, or "da"
// when the key is halved. A last byte of 0xff wraps to 0x00, and a one-byte key halves to the
// empty key.
Bound random_bound(std::mt19937_64& rng, const Model& model) {
  std::string key;
  if (!model.empty() && rng() % 2) {
    auto it = model.begin();
    std::advance(it, rng() % model.size());
    key = it->first;
    if (rng() % 2 && !key.empty()) key.back() = static_cast<char>(key.back() + 1);
    if (rng() % 3 == 0) key.resize(key.size() / 2);
  } else {
    for (int i = rng() % 4; i > 0; --i) key += static_cast<char>(rng() % 256);
  }
  switch (rng() % 3) {
    case 0: return Bound::included(bytes_of(key));
    case 1: return Bound::excluded(bytes_of(key));
    default: return Bound::unbounded();
  }
}

// The reference for range streams, written as plain string comparisons. An unbounded side is
// ignored whatever its key holds. Bounds may cross: with lower "c" and upper "a" no key passes
// both tests, so the expected result is empty.
bool within(const std::string& key, const Bound& lower, const Bound& upper) {
  std::string lo(lower.key.begin(), lower.key.end()), hi(upper.key.begin(), upper.key.end());
  if (lower.kind == Bound::Kind::Included && key < lo) return false;
  if (lower.kind == Bound::Kind::Excluded && key <= lo) return false;
  if (upper.kind == Bound::Kind::Included && key > hi) return false;
  if (upper.kind == Bound::Kind::Excluded && key >= hi) return false;
  return true;
}

// Matches keys whose byte sum is divisible by 3; never prunes.
class SumMod3 final : public TermAutomaton {
 public:
  State start() const override { return 0; }
  bool is_match(State s) const override { return s == 0; }
  bool can_match(State) const override { return true; }
  // The state is the byte sum so far modulo 3, which keeps it in 0..2. For "ab": (0 + 97) % 3 = 1,
  // then (1 + 98) % 3 = 0, a match, as 195 is divisible by 3.
  State accept(State s, uint8_t b) const override { return (s + b) % 3; }
};

TEST(FstProperty, LookupsAndStreamsMatchTheModel) {
  std::mt19937_64 rng(42);
  for (int round = 0; round < 60; ++round) {
    // The first ten rounds ask for 0 to 9 keys, so round 0 covers a transducer without keys; later
    // rounds ask for 1 to 400.
    Model model = random_model(rng, round < 10 ? round : 1 + rng() % 400);
    Fst fst = open_fst(build_bytes(entries_of(model)));
    ASSERT_EQ(fst.len(), model.size());
    for (const auto& [key, value] : model) {
      ASSERT_EQ(fst.get(bytes_of(key)).value(), std::optional<uint64_t>(value)) << round;
    }
    Model absent = random_model(rng, 50);
    for (const auto& [key, value] : absent) {
      // A random key may also be in the model, above all a short one, and then it must not be
      // expected to be missing.
      if (!model.contains(key)) {
        ASSERT_EQ(fst.get(bytes_of(key)).value(), std::nullopt);
      }
    }
    FstStream all(fst, nullptr);
    ASSERT_EQ(collect(all), entries_of(model));
    for (int r = 0; r < 10; ++r) {
      // The two bounds are drawn independently, so empty and crossed ranges come up as well as
      // ordinary ones.
      Bound lower = random_bound(rng, model), upper = random_bound(rng, model);
      std::vector<std::pair<std::string, uint64_t>> expected;
      for (const auto& e : model) {
        if (within(e.first, lower, upper)) expected.push_back(e);
      }
      FstStream range(fst, nullptr, lower, upper);
      ASSERT_EQ(collect(range), expected) << round << " " << r;
    }
    auto sum3 = std::make_shared<SumMod3>();
    std::vector<std::pair<std::string, uint64_t>> expected;
    for (const auto& e : model) {
      unsigned sum = 0;
      // The bytes are read as unsigned to agree with accept(), which takes uint8_t; a signed char
      // would make bytes from 0x80 up negative.
      for (unsigned char c : e.first) sum += c;
      if (sum % 3 == 0) expected.push_back(e);
    }
    FstStream filtered(fst, sum3);
    ASSERT_EQ(collect(filtered), expected);
    // The empty prefix must let every key through, and "\xff" is the highest byte, with no next
    // byte to stop at.
    for (std::string prefix : {"", "a", "ab", "log", "\xff"}) {
      expected.clear();
      for (const auto& e : model) {
        if (e.first.starts_with(prefix)) expected.push_back(e);
      }
      FstStream by_prefix(fst, std::make_shared<PrefixAutomaton>(bytes_of(prefix)));
      ASSERT_EQ(collect(by_prefix), expected) << prefix;
    }
  }
}

TEST(FstProperty, LeadingInputsAreTheBytesOfTheKeysFirstPositions) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 30; ++round) {
    Model model = random_model(rng, round < 5 ? round : 1 + rng() % 300);
    Fst fst = open_fst(build_bytes(entries_of(model)));
    for (unsigned depth : {0u, 1u, 2u, 3u}) {
      ByteSet expected;
      for (const auto& [key, value] : model) {
        // A key shorter than the depth gives only the bytes it has. With keys "ab" and "c", depth
        // 1 expects a and c, and depth 2 expects a, b and c; depth 0 expects the empty set.
        for (size_t i = 0; i < key.size() && i < depth; ++i) expected.set(static_cast<uint8_t>(key[i]));
      }
      EXPECT_EQ(leading_inputs(fst, depth).value(), expected) << round << " depth " << depth;
    }
  }
}

TEST(FstProperty, UnionYieldsEachKeyOnceWithItsSources) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 20; ++round) {
    Model pool = random_model(rng, 300);
    std::vector<Model> parts(1 + rng() % 4);
    for (const auto& [key, value] : pool) {
      for (auto& part : parts) {
        // Each part takes a pool key with even chance, so keys are shared by some parts and absent
        // from others. The value differs from part to part, so a value credited to the wrong
        // source shows up.
        if (rng() % 2) part[key] = value ^ rng();
      }
    }
    std::vector<FstStream> streams;
    // The transducer is a temporary that ends with this statement, so the stream has to hold on to
    // what it needs of it.
    for (const auto& part : parts) streams.emplace_back(open_fst(build_bytes(entries_of(part))), nullptr);
    FstUnion merged(std::move(streams));
    std::map<std::string, std::vector<IndexedValue>> expected;
    for (size_t i = 0; i < parts.size(); ++i) {
      // Parts are visited in index order, so the sources of each key are expected in ascending
      // order of stream index.
      for (const auto& [key, value] : parts[i]) expected[key].push_back({i, value});
    }
    auto it = expected.begin();
    while (merged.advance()) {
      // Checked before the iterator is read, so a surplus key fails the test instead of
      // dereferencing end().
      ASSERT_NE(it, expected.end());
      ASSERT_EQ(str_of(merged.key()), it->first);
      ASSERT_EQ(std::vector<IndexedValue>(merged.values().begin(), merged.values().end()), it->second);
      ++it;
    }
    EXPECT_EQ(it, expected.end());
    EXPECT_FALSE(merged.error().has_value());
  }
}

TEST(FstStream, RejectingTheFirstByteVisitsOnlyTheRootsTransitions) {
  Model model;
  // The right side is evaluated before the key is inserted, so the values are 0, 1, 2 and 3.
  for (std::string k : {"apple", "banana", "cherry", "date"}) model[k] = model.size();
  Fst fst = open_fst(build_bytes(entries_of(model)));
  FstStream none(fst, std::make_shared<PrefixAutomaton>(bytes_of("x")));
  EXPECT_FALSE(none.advance());
  // Only the root: a transition into a dead state is not followed.
  EXPECT_EQ(none.nodes_visited(), 1u);
}

// A random complete automaton given as a table; `Virtual` hides the table so
// that the stream asks it state by state.
class RandomTable final : public TermAutomaton {
 public:
  RandomTable(std::mt19937_64& rng, uint32_t num_states) : next_(num_states * 256), matching_(num_states) {
    // One row of 256 entries per state: state 2 on byte 97 reads entry 2 * 256 + 97 = 609. About
    // one entry in five leads to the dead state, so walks are pruned at varying depths.
    for (uint32_t& n : next_) n = rng() % 5 == 0 ? DfaTable::DEAD : static_cast<uint32_t>(rng() % num_states);
    for (uint8_t& m : matching_) m = rng() % 2;
  }
  State start() const override { return 0; }
  // DEAD is not a row number, so it is tested before the table is indexed, here and in accept(),
  // where a dead state stays dead.
  bool is_match(State state) const override { return state != DfaTable::DEAD && matching_[state] != 0; }
  bool can_match(State state) const override { return state != DfaTable::DEAD; }
  State accept(State state, uint8_t byte) const override {
    return state == DfaTable::DEAD ? state : next_[state * 256 + byte];
  }
  std::optional<DfaTable> table() const override { return DfaTable{next_, matching_}; }

 private:
  std::vector<uint32_t> next_;
  std::vector<uint8_t> matching_;
};

class Virtual final : public TermAutomaton {
 public:
  // Only the four per-state calls are forwarded. Forwarding table() as well would send both
  // streams of the next test down the same path, and comparing them would prove nothing.
  explicit Virtual(std::shared_ptr<const TermAutomaton> inner) : inner_(std::move(inner)) {}
  State start() const override { return inner_->start(); }
  bool is_match(State state) const override { return inner_->is_match(state); }
  bool can_match(State state) const override { return inner_->can_match(state); }
  State accept(State state, uint8_t byte) const override { return inner_->accept(state, byte); }

 private:
  std::shared_ptr<const TermAutomaton> inner_;
};

TEST(FstStream, TableWalkYieldsWhatTheAutomatonAccepts) {
  std::mt19937_64 rng(21);
  for (int round = 0; round < 60; ++round) {
    Model model = random_model(rng, 1 + rng() % 400);
    Fst fst = open_fst(build_bytes(entries_of(model)));
    auto table = std::make_shared<RandomTable>(rng, 1 + rng() % 6);
    std::vector<std::pair<std::string, uint64_t>> expected;
    for (const auto& [key, value] : model) {
      TermAutomaton::State state = table->start();
      // The whole key is run without an early stop; this is right because a dead state stays dead
      // and does not match.
      for (uint8_t b : key) state = table->accept(state, b);
      if (table->is_match(state)) expected.emplace_back(key, value);
    }
    Bound lower = round % 3 == 0 ? random_bound(rng, model) : Bound::unbounded();
    std::erase_if(expected, [&](const auto& entry) { return !within(entry.first, lower, Bound::unbounded()); });
    FstStream by_table(fst, table, lower);
    FstStream by_calls(fst, std::make_shared<Virtual>(table), lower);
    EXPECT_EQ(collect(by_table), expected);
    EXPECT_EQ(collect(by_calls), expected);
    // Equal results are not enough: both walks must also prune at the same places, so they have to
    // visit the same number of nodes.
    EXPECT_EQ(by_table.nodes_visited(), by_calls.nodes_visited());
  }
}

TEST(FstStream, EmptyKeyAndBoundsAtTheEdges) {
  Fst fst = open_fst(build_bytes({{"", 9}, {"a", 1}, {"b", 2}}));
  struct Case {
    Bound lower, upper;
    std::vector<std::pair<std::string, uint64_t>> expected;
  };
  // No key sorts below the empty key, so excluding it as upper bound leaves nothing, while
  // including it leaves just that key. The bound "a\x01" sorts after "a" and before "b", so the
  // walk must follow a's path, find nothing beyond it and go on to "b".
  std::vector<Case> cases = {
      {Bound::unbounded(), Bound::unbounded(), {{"", 9}, {"a", 1}, {"b", 2}}},
      {Bound::excluded(bytes_of("")), Bound::unbounded(), {{"a", 1}, {"b", 2}}},
      {Bound::unbounded(), Bound::included(bytes_of("")), {{"", 9}}},
      {Bound::unbounded(), Bound::excluded(bytes_of("")), {}},
      {Bound::included(bytes_of("a")), Bound::excluded(bytes_of("b")), {{"a", 1}}},
      {Bound::excluded(bytes_of("a")), Bound::included(bytes_of("b")), {{"b", 2}}},
      {Bound::included(bytes_of("a\x01")), Bound::unbounded(), {{"b", 2}}},
      {Bound::included(bytes_of("c")), Bound::unbounded(), {}},
  };
  for (auto& c : cases) {
    FstStream stream(fst, nullptr, c.lower, c.upper);
    EXPECT_EQ(collect(stream), c.expected);
  }
}

TEST(FstStream, CorruptTransducerEndsWithAnError) {
  auto bytes = build_bytes({{"abc", 1}, {"abd", 2}, {"b", 3}});
  size_t errors = 0;
  // The 16-byte header and the 16-byte footer are left alone, so the damage falls on node bytes,
  // which opening does not look at.
  for (size_t at = 16; at + 16 < bytes.size(); ++at) {
    for (uint8_t v : {0x00, 0x3F, 0x80, 0xC0, 0xFF}) {
      auto copy = bytes;
      copy[at] = v;
      auto fst = Fst::open(OwnedBytes::copy_of(std::span<const uint8_t>(copy)));
      if (!fst) continue;
      FstStream stream(*fst, nullptr);
      // Damage can redirect transitions and so yield more than the three stored keys; the step
      // limit checks that the walk still ends.
      size_t steps = 0;
      while (stream.advance()) ASSERT_LT(++steps, 100u);
      // Some overwrites give another decodable node, or the byte already there, so a single copy
      // need not fail; only the total is checked.
      errors += stream.error().has_value();
    }
  }
  EXPECT_GT(errors, 0u);
}

}  // namespace
}  // namespace lumidex
