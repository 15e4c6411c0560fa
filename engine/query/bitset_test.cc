/*
 * Checks the bit set, the cursor that walks it in increasing order and the constant-score wrapper
 * around such a cursor. Fixed cases build their cursors through doc_set_of and compare what is
 * read with literal lists. The randomized test runs a std::set beside the cursor as a reference,
 * from a fixed seed, so a failure repeats on the next run.
 */
#include "engine/query/bitset.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "engine/query/bitset_doc_set.h"
#include "engine/query/const_scorer.h"

namespace lumidex {
namespace {

BitSetDocSet doc_set_of(uint32_t max_value, const std::vector<uint32_t>& members) {
  BitSet bitset = BitSet::with_max_value(max_value);
  for (uint32_t m : members) bitset.insert(m);
  return BitSetDocSet(std::move(bitset));
}

// Reads doc() before the first advance(), because a set already stands on its first document once
// built. The set is left exhausted.
std::vector<DocId> drain(DocSet& set) {
  std::vector<DocId> out;
  for (DocId d = set.doc(); d != TERMINATED; d = set.advance()) out.push_back(d);
  EXPECT_EQ(set.advance(), TERMINATED);  // stays exhausted
  return out;
}

TEST(BitSet, InsertCountsEachMemberOnce) {
  BitSet bitset = BitSet::with_max_value(130);
  // (130 + 63) / 64 = 3 words, the last one holding only 128 and 129.
  EXPECT_EQ(bitset.num_words(), 3u);
  for (uint32_t v : {5u, 64u, 5u, 129u, 64u}) bitset.insert(v);
  EXPECT_EQ(bitset.len(), 3u);
  EXPECT_EQ(bitset.word(0), uint64_t{1} << 5);
  EXPECT_EQ(bitset.word(1), 1u);
  // 129 = 2 * 64 + 1, so it is bit 1 of word 2, which makes the word's value 2.
  EXPECT_EQ(bitset.word(2), 2u);
  EXPECT_TRUE(bitset.contains(129));
  EXPECT_FALSE(bitset.contains(130));
  EXPECT_EQ(bitset.first_non_empty_word(2), 2u);
  EXPECT_EQ(BitSet::with_max_value(200).first_non_empty_word(0), std::nullopt);
}

TEST(BitSetDeathTest, InsertAtOrPastTheMaximumIsABug) {
  BitSet bitset = BitSet::with_max_value(10);
  EXPECT_DEATH(bitset.insert(10), "assertion failed: value < self.max_value");
}

TEST(BitSetDocSet, EmptySetsAreTerminatedAtOnce) {
  // A maximum of 0 gives no words at all, so the constructor must stop before reading word 0; the
  // other sizes have only zero words to skip.
  for (uint32_t max : {0u, 1u, 64u, 1000u}) {
    BitSetDocSet set = doc_set_of(max, {});
    EXPECT_EQ(set.doc(), TERMINATED) << max;
    EXPECT_EQ(set.size_hint(), 0u);
    std::vector<DocId> buffer(4);
    EXPECT_EQ(set.fill_buffer(buffer), 0u);
  }
}

TEST(BitSetDocSet, SeekCases) {
  struct Case {
    std::vector<uint32_t> members;
    std::vector<DocId> targets;   // sought in order
    std::vector<DocId> expected;  // the doc after each seek
  };
  // Seeking 199 jumps to word 3 and masks off bits below 7, leaving 200 at bit 8. Seeking 201
  // masks from bit 9, which empties that last word and ends the set. Seeking the current document
  // must not move.
  const Case cases[] = {
      {{3, 70, 71, 200}, {0}, {3}},
      {{3, 70, 71, 200}, {3, 4, 71, 72}, {3, 70, 71, 200}},
      {{3, 70, 71, 200}, {199, 200}, {200, 200}},
      {{3, 70, 71, 200}, {201}, {TERMINATED}},
      {{3, 70, 71, 200}, {250}, {TERMINATED}},  // at the maximum
      {{3, 70, 71, 200}, {1000}, {TERMINATED}},
      {{0, 63, 64, 127, 128}, {63, 64, 65, 128}, {63, 64, 127, 128}},
      {{10}, {10, 11}, {10, TERMINATED}},
  };
  for (const Case& c : cases) {
    BitSetDocSet set = doc_set_of(250, c.members);
    for (size_t i = 0; i < c.targets.size(); ++i) {
      EXPECT_EQ(set.seek(c.targets[i]), c.expected[i]) << "target " << c.targets[i];
      EXPECT_EQ(set.doc(), c.expected[i]);
    }
  }
}

TEST(BitSetDocSet, MatchesAnOrderedSetUnderRandomOperations) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    uint32_t max = rng() % 700;
    std::set<uint32_t> members;
    BitSet bitset = BitSet::with_max_value(max);
    // The zero check keeps rng() % max from dividing by zero. Repeated values are possible, so
    // size_hint() must count distinct members.
    for (uint32_t n = max ? rng() % (max / 3 + 1) : 0; n > 0; --n) {
      uint32_t v = rng() % max;
      members.insert(v);
      bitset.insert(v);
    }
    BitSetDocSet set(std::move(bitset));
    ASSERT_EQ(set.size_hint(), members.size());
    auto expect_at = [&](DocId at_least) {
      auto it = members.lower_bound(at_least);
      return it == members.end() ? TERMINATED : *it;
    };
    ASSERT_EQ(set.doc(), expect_at(0));
    while (set.doc() != TERMINATED) {
      DocId doc = set.doc();
      switch (rng() % 3) {
        case 0: ASSERT_EQ(set.advance(), expect_at(doc + 1)); break;
        case 1: {
          // An offset of 0 seeks the current document, and large ones can pass the maximum; the
          // target is never below doc, as seek() requires.
          DocId target = doc + rng() % 150;
          ASSERT_EQ(set.seek(target), target >= max ? TERMINATED : expect_at(target)) << target;
          break;
        }
        default: {
          std::vector<DocId> buffer(1 + rng() % 5);
          size_t n = set.fill_buffer(buffer);
          // After n steps this iterator is at the first member not written, which is where
          // fill_buffer must leave the cursor.
          auto it = members.lower_bound(doc);
          for (size_t i = 0; i < n; ++i, ++it) ASSERT_EQ(buffer[i], *it);
          ASSERT_TRUE(n == buffer.size() || it == members.end());
          ASSERT_EQ(set.doc(), it == members.end() ? TERMINATED : *it);
        }
      }
    }
  }
}

TEST(ConstScorer, EveryDocumentScoresTheConstant) {
  ConstScorer<BitSetDocSet> scorer(doc_set_of(100, {1, 50, 99}), 2.5f);
  std::vector<DocId> seen;
  for (DocId d = scorer.doc(); d != TERMINATED; d = scorer.advance()) {
    seen.push_back(d);
    EXPECT_EQ(scorer.score(), 2.5f);
  }
  EXPECT_EQ(seen, (std::vector<DocId>{1, 50, 99}));
  BitSetDocSet set = doc_set_of(100, {1, 50, 99});
  EXPECT_EQ(drain(set), seen);
}

}  // namespace
}  // namespace lumidex
