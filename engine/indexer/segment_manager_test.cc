#include "engine/indexer/segment_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace lumidex {
namespace {

struct Fixture {
  SegmentEntry entry(uint32_t max_doc) {
    return SegmentEntry(SegmentMeta::create(inventory, SegmentId::generate_random(), max_doc), DeleteCursor());
  }
  static std::vector<uint32_t> sizes(const std::vector<SegmentMeta>& metas) {
    std::vector<uint32_t> out;
    for (const SegmentMeta& meta : metas) out.push_back(meta.max_doc());
    std::sort(out.begin(), out.end());
    return out;
  }
  SegmentMetaInventory inventory;
  SegmentManager manager{{}, DeleteCursor()};
};

// The commit lists the registered entries, brings them up to date without
// the lock, then registers them as committed: a remove_all_segments from
// another thread in between must stay done.
TEST(SegmentManager, CommitDoesNotBringBackSegmentsRemovedAfterItListedThem) {
  Fixture f;
  f.manager.add_segment(f.entry(1));
  f.manager.add_segment(f.entry(2));
  std::vector<SegmentEntry> listed = f.manager.segment_entries();
  f.manager.remove_all_segments();
  f.manager.commit(listed);
  EXPECT_TRUE(f.manager.segment_entries().empty());
  EXPECT_TRUE(f.manager.committed_segment_metas().empty());
}

TEST(SegmentManager, CommitMovesEveryRegisteredSegmentToTheCommittedOnes) {
  Fixture f;
  f.manager.add_segment(f.entry(3));
  f.manager.commit(f.manager.segment_entries());
  f.manager.add_segment(f.entry(4));
  f.manager.commit(f.manager.segment_entries());
  EXPECT_THAT(Fixture::sizes(f.manager.committed_segment_metas()), ::testing::ElementsAre(3, 4));
  auto [committed, uncommitted] = f.manager.get_mergeable_segments({});
  EXPECT_EQ(committed.size(), 2u);
  EXPECT_TRUE(uncommitted.empty());
}

}  // namespace
}  // namespace lumidex
