#include "engine/indexer/log_merge_policy.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumidex {
namespace {

// Segments of the given live sizes (optionally with deleted documents on
// top), and the candidates as indexes into that list.
class LogMergePolicyTest : public ::testing::Test {
 protected:
  struct Size {
    uint32_t num_docs;
    uint32_t num_deleted = 0;
  };

  std::vector<SegmentMeta> segments(const std::vector<Size>& sizes) {
    std::vector<SegmentMeta> out;
    for (const Size& size : sizes) {
      std::optional<DeleteMeta> deletes;
      if (size.num_deleted > 0) deletes = DeleteMeta{size.num_deleted, 1};
      out.push_back(
          SegmentMeta::create(inventory_, SegmentId::generate_random(), size.num_docs + size.num_deleted, deletes));
    }
    return out;
  }

  static std::vector<std::vector<size_t>> positions(const std::vector<SegmentMeta>& metas,
                                                    const std::vector<MergeCandidate>& candidates) {
    std::vector<std::vector<size_t>> out;
    for (const MergeCandidate& candidate : candidates) {
      std::vector<size_t> level;
      for (const SegmentId& id : candidate.segment_ids) {
        for (size_t i = 0; i < metas.size(); ++i) {
          if (metas[i].id() == id) level.push_back(i);
        }
      }
      out.push_back(level);
    }
    return out;
  }

  std::vector<std::vector<size_t>> candidates_of(const LogMergePolicy& policy, const std::vector<Size>& sizes) {
    std::vector<SegmentMeta> metas = segments(sizes);
    return positions(metas, policy.compute_merge_candidates(metas));
  }

  SegmentMetaInventory inventory_;
};

TEST_F(LogMergePolicyTest, DebugFormShowsTheDefaults) {
  EXPECT_EQ(LogMergePolicy().debug(),
            "LogMergePolicy { min_num_segments: 8, max_docs_before_merge: 10000000, min_layer_size: 10000, "
            "level_log_size: 0.75, del_docs_ratio_before_merge: 1.0 }");
}

TEST_F(LogMergePolicyTest, LevelsByLogSize) {
  using V = std::vector<std::vector<size_t>>;
  struct Case {
    const char* name;
    std::vector<Size> sizes;
    V expected;
  };
  const std::vector<Size> seven_ones(7, Size{1});
  std::vector<Size> eight_ones(8, Size{1});
  std::vector<Size> small_and_large = eight_ones;
  small_and_large.insert(small_and_large.begin() + 3, Size{100'000});
  const Case cases[] = {
      {"no segment", {}, {}},
      {"seven small segments are not enough", seven_ones, {}},
      {"eight small segments form one candidate, in the given order", eight_ones, {{0, 1, 2, 3, 4, 5, 6, 7}}},
      // Sizes below min_layer_size all count as 10,000: one level, ordered by
      // max_doc, largest first.
      {"small sizes share a level, largest first",
       {{1}, {5000}, {1}, {9999}, {2}, {3}, {10'000}, {4}},
       {{6, 3, 1, 7, 5, 4, 0, 2}}},
      // log2 of 20,000 and 30,000 are less than 0.75 apart; 100,000 is its own level.
      {"a large segment leaves the small ones their level", small_and_large, {{0, 1, 2, 4, 5, 6, 7, 8}}},
      {"20,000 and 30,000 share a level",
       {{20'000}, {30'000}, {20'000}, {30'000}, {20'000}, {30'000}, {20'000}, {30'000}},
       {{1, 3, 5, 7, 0, 2, 4, 6}}},
      {"segments above max_docs_before_merge are never merged",
       {{10'000'001}, {10'000'001}, {10'000'001}, {10'000'001}, {10'000'001}, {10'000'001}, {10'000'001}, {10'000'001}},
       {}},
      {"a level of exactly min_num_segments at the top size",
       {{10'000'000}, {10'000'000}, {10'000'000}, {10'000'000}, {10'000'000}, {10'000'000}, {10'000'000}, {10'000'000}},
       {{0, 1, 2, 3, 4, 5, 6, 7}}},
  };
  LogMergePolicy policy;
  for (const Case& c : cases) EXPECT_EQ(candidates_of(policy, c.sizes), c.expected) << c.name;
}

TEST_F(LogMergePolicyTest, TwoLevelsGiveTwoCandidatesLargestFirst) {
  std::vector<Size> sizes;
  for (int i = 0; i < 8; ++i) sizes.push_back({1});
  for (int i = 0; i < 8; ++i) sizes.push_back({1'000'000});
  EXPECT_EQ(candidates_of(LogMergePolicy(), sizes),
            (std::vector<std::vector<size_t>>{{8, 9, 10, 11, 12, 13, 14, 15}, {0, 1, 2, 3, 4, 5, 6, 7}}));
}

TEST_F(LogMergePolicyTest, LevelStartIsTheFirstSegmentNotTheLast) {
  // Each segment is within 0.75 of its neighbour but the last is more than
  // 0.75 below the first: it opens a new level.
  LogMergePolicy policy;
  policy.set_min_num_segments(2);
  EXPECT_EQ(candidates_of(policy, {{1 << 20}, {(1 << 20) * 5 / 8}, {(1 << 20) * 5 / 8 * 5 / 8}}),
            (std::vector<std::vector<size_t>>{{0, 1}}));
}

TEST_F(LogMergePolicyTest, DeletedDocumentsMergeASmallLevel) {
  LogMergePolicy policy;
  // With the default ratio of 1.0 deletes never force a merge.
  EXPECT_TRUE(candidates_of(policy, {{1, 9}, {1}}).empty());
  policy.set_del_docs_ratio_before_merge(0.5f);
  EXPECT_EQ(candidates_of(policy, {{1, 9}, {1}}), (std::vector<std::vector<size_t>>{{0, 1}}));
  EXPECT_TRUE(candidates_of(policy, {{5, 5}, {1}}).empty()) << "a ratio equal to the limit does not exceed it";
  // An empty segment has a ratio of 0, not a division by zero.
  EXPECT_TRUE(candidates_of(policy, {{0}, {1}}).empty());
}

TEST_F(LogMergePolicyTest, LiveSizeDecidesEligibilityAndLevel) {
  LogMergePolicy policy;
  policy.set_max_docs_before_merge(100);
  policy.set_min_layer_size(1);
  policy.set_min_num_segments(2);
  // 101 live documents exceed the limit; 50 live out of 150 do not.
  EXPECT_TRUE(candidates_of(policy, {{101}, {100}}).empty());
  EXPECT_EQ(candidates_of(policy, {{50, 100}, {64}}), (std::vector<std::vector<size_t>>{{0, 1}}));
}

}  // namespace
}  // namespace lumidex
