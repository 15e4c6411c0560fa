/*
 * Drives the updater over an index in a temporary directory, using segment entries that are bare
 * metas with no segment files written for them. Scheduled calls are waited on one at a time, so
 * the outcomes do not depend on thread timing. What a commit published is read back from
 * meta.json, not from the updater's memory.
 */
#include "engine/indexer/segment_updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumidex {
namespace {

struct Fixture {
  // Members are initialized in declaration order, so schema is already built when index is created
  // from it.
  Fixture() : index(Index::create_from_tempdir(schema).value()) {}
  SegmentUpdater updater() const { return SegmentUpdater::create(index, Stamper(0), DeleteCursor()).value(); }
  SegmentEntry entry(uint32_t max_doc) const {
    return SegmentEntry(SegmentMeta::create(index.inventory(), SegmentId::generate_random(), max_doc), DeleteCursor());
  }
  std::vector<uint32_t> published() const {
    // A separate inventory keeps the metas read here apart from those the index tracks.
    SegmentMetaInventory inventory;
    std::vector<uint32_t> out;
    IndexMeta meta = load_metas(index.directory(), inventory).value();
    for (const SegmentMeta& segment : meta.segments) out.push_back(segment.max_doc());
    return out;
  }

  SchemaBuilder builder;
  Field name = builder.add_text_field("name", TEXT | STORED);
  Schema schema = std::move(builder).build();
  Index index;
};

TEST(SegmentUpdater, CommitPublishesLargestFirstAndDropsSegmentsWithoutLiveDocuments) {
  Fixture f;
  SegmentUpdater updater = f.updater();
  std::vector<SegmentEntry> entries = {f.entry(2), f.entry(9), f.entry(5)};
  SegmentEntry all_deleted = f.entry(4);
  // Four deletions out of four documents leave nothing alive, so the commit is expected to drop
  // this segment.
  all_deleted.set_meta(all_deleted.meta().with_delete_meta(4, 1));
  entries.push_back(all_deleted);
  for (SegmentEntry& entry : entries) ASSERT_TRUE(updater.schedule_add_segment(entry).wait().has_value());
  EXPECT_EQ(updater.schedule_commit(7, std::nullopt).wait(), 7u);
  EXPECT_THAT(f.published(), ::testing::ElementsAre(9, 5, 2));
  EXPECT_EQ(updater.load_meta()->opstamp, 7u);
}

TEST(SegmentUpdater, RemoveAllSegmentsThenCommitPublishesNoSegment) {
  Fixture f;
  SegmentUpdater updater = f.updater();
  ASSERT_TRUE(updater.schedule_add_segment(f.entry(3)).wait().has_value());
  ASSERT_TRUE(updater.schedule_commit(1, std::nullopt).wait().has_value());
  EXPECT_THAT(f.published(), ::testing::ElementsAre(3));
  // Clears the registers but leaves meta.json alone; the segment of size 3 stays published until
  // the commit below.
  updater.remove_all_segments();
  ASSERT_TRUE(updater.schedule_commit(2, std::nullopt).wait().has_value());
  EXPECT_THAT(f.published(), ::testing::IsEmpty());
}

TEST(SegmentUpdater, TasksAfterKillFail) {
  Fixture f;
  SegmentUpdater updater = f.updater();
  updater.kill();
  // The refusal comes as a future that is already resolved, so wait returns the error without any
  // task having run.
  auto added = updater.schedule_add_segment(f.entry(1)).wait();
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().display(), "System error.'Segment updater killed'");
  EXPECT_FALSE(updater.schedule_commit(3, std::nullopt).wait().has_value());
}

TEST(SegmentUpdater, MergeOfSegmentsFromNoSingleRegisterIsRefused) {
  Fixture f;
  SegmentUpdater updater = f.updater();
  SegmentEntry uncommitted = f.entry(1);
  // Never added to the updater, so it is in neither register.
  SegmentEntry unknown = f.entry(1);
  ASSERT_TRUE(updater.schedule_add_segment(uncommitted).wait().has_value());
  MergeOperationInventory inventory;
  // The two ids differ, so the operation passes the duplicate test and is refused by the segment
  // manager.
  auto started = updater.start_merge(MergeOperation(inventory, 0, {uncommitted.segment_id(), unknown.segment_id()}));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().display(),
            "An invalid argument was passed: 'Merge operation sent for segments that are not all uncommited or "
            "commited.'");
}

TEST(SegmentUpdaterDeathTest, MergeOfNoSegmentStopsTheProcess) {
  Fixture f;
  SegmentUpdater updater = f.updater();
  MergeOperationInventory inventory;
  // An empty operation is a programming error: the assertion ends the process instead of returning
  // an error.
  EXPECT_DEATH((void)updater.start_merge(MergeOperation(inventory, 0, {})), "Segment_ids cannot be empty.");
}

}  // namespace
}  // namespace lumidex
