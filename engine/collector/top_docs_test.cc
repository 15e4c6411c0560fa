/*
 * Tests top-hit collection with scores written by hand: ListWeight hands out a ListScorer that
 * replays fixed hits, while a real segment supplies the document count and the deletions. The
 * usual path is to collect one fruit per segment, merge the fruits in segment order and compare
 * with a list built by addresses(). Two randomized tests compare with a full sort and with
 * collection without a floor; their seeds are fixed, so a failing round comes back on the next
 * run. The ordering of single hits and the refusal of a zero limit are checked on their own.
 */
#include "engine/collector/top_docs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "engine/collector/comparable_doc.h"
#include "engine/core/segment_test_support.h"
#include "engine/schema/text_options.h"

namespace lumidex {
namespace {

using Hits = std::vector<std::pair<Score, DocAddress>>;

// A scorer over fixed (doc, score) pairs in doc order.
class ListScorer final : public Scorer {
 public:
  // The hits must be in ascending doc order, since advance() just steps through them.
  explicit ListScorer(std::vector<std::pair<DocId, Score>> hits) : hits_(std::move(hits)) {}
  // Already on the first hit before any advance(); an empty list is TERMINATED from the start, and
  // further calls to advance() past the end leave it so.
  DocId doc() const override { return at_ < hits_.size() ? hits_[at_].first : TERMINATED; }
  DocId advance() override {
    ++at_;
    return doc();
  }
  uint32_t size_hint() const override { return static_cast<uint32_t>(hits_.size()); }
  // Valid only while doc() is not TERMINATED, as the index is not checked.
  Score score() override { return hits_[at_].second; }

 private:
  std::vector<std::pair<DocId, Score>> hits_;
  size_t at_ = 0;
};

// Leaves for_each_pruning, which TopDocs calls, to the base class, so these tests also depend on
// that code passing on only the scores above the threshold.
class ListWeight final : public Weight {
 public:
  explicit ListWeight(std::vector<std::pair<DocId, Score>> hits) : hits_(std::move(hits)) {}
  // Ignores the segment and the threshold. Each scorer gets its own copy of the list, so one
  // weight can be collected many times.
  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader&, Score) const override {
    return std::make_unique<ListScorer>(hits_);
  }
  Result<Explanation> explain(const SegmentReader&, DocId) const override { return Explanation{}; }

 private:
  std::vector<std::pair<DocId, Score>> hits_;
};

// A real segment of `max_doc` documents; `deleted` are marked deleted.
SegmentReader segment_reader(uint32_t max_doc, const std::vector<DocId>& deleted = {}) {
  SchemaBuilder builder = Schema::builder();
  Field name = builder.add_text_field("name", TEXT);
  Index index = *Index::create_from_tempdir(std::move(builder).build());
  // The text is the same everywhere, because scores and matches come from ListWeight, not from the
  // index.
  std::vector<Document> docs(max_doc, testing_support::text_document({{name, "x"}}));
  SegmentMeta meta = *testing_support::write_segment(index, docs);
  if (!deleted.empty()) {
    // The deletions go into the meta first: the delete file is written, and the segment then
    // opened, through segments made from this updated meta.
    meta = meta.with_delete_meta(static_cast<uint32_t>(deleted.size()), 1);
    std::vector<bool> alive(max_doc, true);
    // A set bit means alive, so deleting a document clears its bit.
    for (DocId d : deleted) alive[d] = false;
    auto out = *index.segment(meta).open_write(SegmentFileKind::Delete);
    EXPECT_TRUE(out->write_all(AliveBitSet::serialize(alive)).has_value());
    EXPECT_TRUE(out->terminate().has_value());
  }
  auto reader = SegmentReader::open(index.segment(meta));
  EXPECT_TRUE(reader.has_value()) << reader.error().debug();
  return *reader;
}

std::vector<std::pair<DocId, Score>> all_scoring(DocId n, Score score) {
  std::vector<std::pair<DocId, Score>> hits;
  for (DocId d = 0; d < n; ++d) hits.emplace_back(d, score);
  return hits;
}

// Turns (doc, score) into the (score, address) pairs of a fruit without sorting, so callers must
// list the expected hits best first.
Hits addresses(uint32_t segment_ord, const std::vector<std::pair<DocId, Score>>& hits) {
  Hits out;
  for (auto [doc, score] : hits) out.emplace_back(score, DocAddress{segment_ord, doc});
  return out;
}

TEST(TopDocs, EqualScoresKeepTheLowestDocsInOrder) {
  SegmentReader reader = segment_reader(25);
  // Docs 0 to 9 fill the heap and raise the threshold to 1.0; docs 10 to 24 only tie with it.
  auto fruit = TopDocs::with_limit(10).collect_segment(ListWeight(all_scoring(25, 1.0f)), 0, reader);
  ASSERT_TRUE(fruit.has_value());
  EXPECT_EQ(*fruit, addresses(0, all_scoring(10, 1.0f)));

  auto few = TopDocs::with_limit(10).collect_segment(ListWeight({{3, 1.0f}, {7, 1.0f}}), 2, reader);
  ASSERT_TRUE(few.has_value());
  EXPECT_EQ(*few, addresses(2, {{3, 1.0f}, {7, 1.0f}}));
  auto none = TopDocs::with_limit(10).collect_segment(ListWeight({}), 0, reader);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(TopDocs, HigherScoresDisplaceTheWorstKeptHit) {
  SegmentReader reader = segment_reader(10);
  // Limit 3: 0.5@0 1.0@1 0.5@2 kept first; 2.0@3 displaces the worst kept
  // (0.5 with the largest doc: 2); 0.5@4 only ties the threshold and is not
  // passed; 3.0@5 displaces 0.5@0.
  ListWeight weight({{0, 0.5f}, {1, 1.0f}, {2, 0.5f}, {3, 2.0f}, {4, 0.5f}, {5, 3.0f}, {6, 1.0f}});
  // After doc 5 the worst kept score is 1.0, so 1.0@6 is a tie as well and stays out.
  auto fruit = TopDocs::with_limit(3).collect_segment(weight, 0, reader);
  ASSERT_TRUE(fruit.has_value());
  EXPECT_EQ(*fruit, addresses(0, {{5, 3.0f}, {3, 2.0f}, {1, 1.0f}}));
}

TEST(TopDocs, DeletedDocumentsAreNeverReturned) {
  SegmentReader reader = segment_reader(6, {0, 2, 3});
  // Docs 0, 2 and 3 arrive before the heap is full and must not take a place in it. Docs 1 and 4
  // then fill it, and doc 5 only ties.
  auto fruit = TopDocs::with_limit(2).collect_segment(ListWeight(all_scoring(6, 1.0f)), 1, reader);
  ASSERT_TRUE(fruit.has_value());
  EXPECT_EQ(*fruit, addresses(1, {{1, 1.0f}, {4, 1.0f}}));
}

TEST(TopDocs, MergeKeepsSegmentOrderForEqualScores) {
  TopDocs top = TopDocs::with_limit(10);
  // Segment 0 has 12 hits: segment 1 contributes nothing.
  auto merged = top.merge_fruits({addresses(0, all_scoring(10, 1.0f)), addresses(1, all_scoring(5, 1.0f))});
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(*merged, addresses(0, all_scoring(10, 1.0f)));
  // Segment 0 has 4: segment 1 fills up, after it.
  merged = top.merge_fruits({addresses(0, all_scoring(4, 1.0f)), addresses(1, all_scoring(8, 1.0f))});
  ASSERT_TRUE(merged.has_value());
  // Four hits from segment 0 leave room for six of the eight from segment 1.
  Hits expected = addresses(0, all_scoring(4, 1.0f));
  for (auto hit : addresses(1, all_scoring(6, 1.0f))) expected.push_back(hit);
  EXPECT_EQ(*merged, expected);
  EXPECT_TRUE(top.merge_fruits({})->empty());
}

TEST(TopDocs, OffsetSkipsTheBestHits) {
  SegmentReader reader = segment_reader(20);
  TopDocs top = TopDocs::with_limit(3).and_offset(2);
  auto fruit = top.collect_segment(ListWeight(all_scoring(20, 1.0f)), 0, reader);
  ASSERT_TRUE(fruit.has_value());
  // A segment keeps limit + offset = 5 hits, because which ones to skip is known only once all
  // segments are merged. The merge then drops docs 0 and 1.
  EXPECT_EQ(fruit->size(), 5u);
  auto merged = top.merge_fruits({*fruit});
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(*merged, addresses(0, {{2, 1.0f}, {3, 1.0f}, {4, 1.0f}}));
}

// A huge limit or offset (the command line passes what the user typed):
// memory follows the hits, and a limit + offset past the largest size means
// every hit, not a sum that wraps around to a tiny heap.
TEST(TopDocs, HugeLimitOrOffsetNeitherOverflowsNorReservesForTheLimit) {
  constexpr size_t MAX = std::numeric_limits<size_t>::max();
  struct Case {
    size_t limit, offset;
    size_t first, count;  // the expected hits: `count` of the 25 below, from the `first`
  };
  const Case cases[] = {
      {MAX, 0, 0, 25},              // a heap of MAX entries was reserved
      {size_t{1} << 40, 0, 0, 25},  // terabytes reserved for 25 hits
      {MAX, 3, 3, 22},              // the sum wrapped to 2
      {MAX - 1, 2, 2, 23},          // the sum wrapped to 0
      {2, MAX, 0, 0},
      {MAX, MAX, 0, 0},
      {1'000'000, 1'000'000, 0, 0},
  };
  SegmentReader reader = segment_reader(20);
  // All 25 hits score alike, so segment 0's twenty followed by segment 1's five is already the
  // merged order, and each case expects one contiguous slice of it.
  Hits all = addresses(0, all_scoring(20, 1.0f));
  for (auto hit : addresses(1, all_scoring(5, 1.0f))) all.push_back(hit);
  for (const Case& c : cases) {
    TopDocs top = TopDocs::with_limit(c.limit).and_offset(c.offset);
    auto first = top.collect_segment(ListWeight(all_scoring(20, 1.0f)), 0, reader);
    auto second = top.collect_segment(ListWeight(all_scoring(5, 1.0f)), 1, reader);
    ASSERT_TRUE(first.has_value() && second.has_value());
    auto merged = top.merge_fruits({*first, *second});
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(*merged, Hits(all.begin() + c.first, all.begin() + c.first + c.count))
        << "limit " << c.limit << " offset " << c.offset;
  }
}

// The collector against a plain sort of every hit: score descending, then
// address ascending, then the first `limit`.
TEST(TopDocs, AgreesWithSortingEveryHit) {
  std::mt19937 rng(11);
  SegmentReader reader = segment_reader(200);
  for (int round = 0; round < 100; ++round) {
    size_t limit = 1 + rng() % 12;
    TopDocs top = TopDocs::with_limit(limit);
    std::vector<TopDocs::Fruit> fruits;
    Hits all;
    // The bound is drawn anew at every check: segment 0 is always collected, and there are at most
    // four segments.
    for (uint32_t ord = 0; ord < 1 + rng() % 4; ++ord) {
      std::vector<std::pair<DocId, Score>> hits;
      for (DocId d = 0; d < 200; ++d) {
        // Only four distinct scores over some 67 hits a segment, so ties at the cut-off are common
        // and the address order gets tested.
        if (rng() % 3 == 0) hits.emplace_back(d, static_cast<Score>(rng() % 4));
      }
      auto fruit = top.collect_segment(ListWeight(hits), ord, reader);
      ASSERT_TRUE(fruit.has_value());
      fruits.push_back(*fruit);
      for (auto hit : addresses(ord, hits)) all.push_back(hit);
    }
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    if (all.size() > limit) all.resize(limit);
    auto merged = top.merge_fruits(std::move(fruits));
    ASSERT_TRUE(merged.has_value());
    ASSERT_EQ(*merged, all) << "round " << round;
  }
}

// Collecting each segment above the floor of the fruits before it gives the
// result of collecting every segment in full, with offsets, equal scores,
// segments with no hit and scores that are not numbers.
TEST(TopDocs, CollectingAboveTheFloorGivesTheSameResult) {
  std::mt19937 rng(12);
  SegmentReader reader = segment_reader(200);
  const Score nan = std::numeric_limits<Score>::quiet_NaN();
  for (int round = 0; round < 200; ++round) {
    // About a third of the rounds draw an offset, from 0 to 4; the others use none.
    TopDocs top = TopDocs::with_limit(1 + rng() % 12).and_offset(rng() % 3 == 0 ? rng() % 5 : 0);
    std::vector<TopDocs::Fruit> full, floored;
    for (uint32_t ord = 0; ord < 1 + rng() % 5; ++ord) {
      std::vector<std::pair<DocId, Score>> hits;
      // Between 1 and 20 percent of the documents match, so some segments have few hits or none,
      // and the floor can stay at LOWEST_SCORE for several segments.
      const int density = 1 + static_cast<int>(rng() % 20);
      for (DocId d = 0; d < 200; ++d) {
        if (static_cast<int>(rng() % 100) < density) {
          // Every tenth round turns about one hit in fifty into a NaN. Once a fruit holds one,
          // floor_of gives up and returns LOWEST_SCORE.
          hits.emplace_back(d, round % 10 == 9 && rng() % 50 == 0 ? nan : static_cast<Score>(rng() % 3));
        }
      }
      auto fruit = top.collect_segment(ListWeight(hits), ord, reader);
      ASSERT_TRUE(fruit.has_value());
      full.push_back(*fruit);
      // The floor comes from the floored fruits, as in a real search, not from the full ones. With
      // limit + offset = 2 and scores 2, 1, 1 so far it is 1, so only a 2 can still get in.
      auto above = top.collect_segment_above(ListWeight(hits), ord, reader, top.floor_of(floored));
      ASSERT_TRUE(above.has_value());
      floored.push_back(*above);
    }
    auto expected = top.merge_fruits(std::move(full));
    auto got = top.merge_fruits(std::move(floored));
    ASSERT_TRUE(expected.has_value() && got.has_value());
    ASSERT_EQ(expected->size(), got->size()) << "round " << round;
    for (size_t i = 0; i < got->size(); ++i) {
      // Compares addresses rather than scores: a NaN differs from itself, so identical hits would
      // fail.
      EXPECT_EQ((*got)[i].second, (*expected)[i].second) << "round " << round << " hit " << i;
    }
  }
}

TEST(ComparableDoc, NotANumberTiesWithEverything) {
  using C = ComparableDoc<Score, DocId>;
  const Score nan = std::nanf("");
  // With a NaN on either side the doc alone decides: 1 comes before 2 here, and the next check
  // swaps the docs.
  EXPECT_TRUE((C{nan, 1} < C{5.0f, 2}));
  EXPECT_FALSE((C{nan, 2} < C{5.0f, 1}));
  // Between two numbers the higher score wins, even with the larger doc.
  EXPECT_TRUE((C{5.0f, 9} < C{1.0f, 0}));
}

TEST(TopDocsDeathTest, LimitZeroIsABug) {
  EXPECT_DEATH(TopDocs::with_limit(0), "Limit must be strictly greater than 0.");
}

}  // namespace
}  // namespace lumidex
