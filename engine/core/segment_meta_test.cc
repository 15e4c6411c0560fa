/*
 * Checks the text forms of segment ids, the file names and counts derived from a meta, and the
 * preconditions of the with_ methods. Most tests share one fixed id, so the expected names can be
 * written out in full. Inventory counts show that a derived meta is a new object living beside its
 * source.
 */
#include "engine/core/segment_meta.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace lumidex {
namespace {

using ::testing::HasSubstr;

// Dereferenced without a check during static initialisation, so the text must be a valid id.
const SegmentId FIXED_ID = *SegmentId::from_uuid_string("1a2b3c4d-5e6f-4a8b-9c0d-e1f2a3b4c5d6");

TEST(SegmentIdTest, TextForms) {
  EXPECT_EQ(FIXED_ID.uuid_string(), "1a2b3c4d5e6f4a8b9c0de1f2a3b4c5d6");
  EXPECT_EQ(FIXED_ID.hyphenated(), "1a2b3c4d-5e6f-4a8b-9c0d-e1f2a3b4c5d6");
  EXPECT_EQ(FIXED_ID.short_uuid_string(), "1a2b3c4d");
  EXPECT_EQ(FIXED_ID.debug(), "Seg(\"1a2b3c4d\")");
  EXPECT_EQ(SegmentId::from_uuid_string("1A2B3C4D5E6F4A8B9C0DE1F2A3B4C5D6"), FIXED_ID);
  // In turn: empty, too short, a non-hex last digit, a wrong character in a hyphen's place, and 34
  // digits.
  for (const char* bad : {"", "1a2b3c4d", "1a2b3c4d-5e6f-4a8b-9c0d-e1f2a3b4c5dg",
                          "1a2b3c4d+5e6f-4a8b-9c0d-e1f2a3b4c5d6", "1a2b3c4d5e6f4a8b9c0de1f2a3b4c5d6aa"}) {
    EXPECT_FALSE(SegmentId::from_uuid_string(bad).has_value()) << bad;
  }
}

TEST(SegmentIdTest, RandomIdsAreVersionFourAndDistinct) {
  std::set<SegmentId> seen;
  for (int i = 0; i < 1000; ++i) {
    SegmentId id = SegmentId::generate_random();
    // Position 14 is the first digit of byte 6: 12 digits and two hyphens come before it. Position
    // 19 is the first digit of byte 8, whose top bits 10 allow only 8, 9, a or b.
    EXPECT_EQ(id.hyphenated()[14], '4');
    EXPECT_THAT(std::string("89ab"), HasSubstr(std::string(1, id.hyphenated()[19])));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(SegmentMetaTest, FilesAndDerivedCounts) {
  SegmentMetaInventory inventory;
  SegmentMeta meta = SegmentMeta::create(inventory, FIXED_ID, 10);
  const std::string id = "1a2b3c4d5e6f4a8b9c0de1f2a3b4c5d6";
  EXPECT_EQ(meta.relative_path(SegmentFileKind::Store), id + ".store");
  EXPECT_EQ(meta.relative_path(SegmentFileKind::Delete), id + ".0.del");
  EXPECT_EQ(meta.relative_path(SegmentFileKind::TermNgrams), id + ".ngram");
  EXPECT_EQ(meta.list_files(),
            (std::unordered_set<std::string>{id + ".idx", id + ".pos", id + ".fast", id + ".fieldnorm", id + ".term",
                                             id + ".store", id + ".0.del", id + ".ngram"}));
  meta.track_temp_docstore();
  // The eight usual names plus ".store.temp".
  EXPECT_EQ(meta.list_files().size(), 9u);
  EXPECT_TRUE(meta.list_files().contains(id + ".store.temp"));
  meta.untrack_temp_docstore();
  EXPECT_EQ(meta.list_files().size(), 8u);
  EXPECT_EQ(meta.num_docs(), 10u);
  EXPECT_FALSE(meta.has_deletes());

  // 10 - 3 leaves 7 documents. `meta` keeps its own state, and both handles are alive for the
  // final count of 2.
  SegmentMeta deleted = meta.with_delete_meta(3, 42);
  EXPECT_EQ(deleted.num_docs(), 7u);
  EXPECT_EQ(deleted.num_deleted_docs(), 3u);
  EXPECT_TRUE(deleted.has_deletes());
  EXPECT_EQ(deleted.delete_opstamp(), std::optional<Opstamp>(42));
  EXPECT_EQ(deleted.relative_path(SegmentFileKind::Delete), id + ".42.del");
  EXPECT_EQ(deleted.debug(),
            "SegmentMeta { segment_id: Seg(\"1a2b3c4d\"), max_doc: 10, deletes: Some(DeleteMeta { num_deleted_docs: 3, "
            "opstamp: 42 }) }");
  EXPECT_EQ(inventory.num_live(), 2u);
}

TEST(SegmentMetaTest, WithMaxDocTracksANewMeta) {
  SegmentMetaInventory inventory;
  SegmentMeta empty = SegmentMeta::create(inventory, FIXED_ID, 0);
  SegmentMeta filled = empty.with_max_doc(5);
  EXPECT_EQ(filled.max_doc(), 5u);
  EXPECT_EQ(filled.id(), empty.id());
  // Both handles are still in scope, so the source and the derived meta are both listed.
  EXPECT_EQ(inventory.list().size(), 2u);
}

TEST(SegmentMetaDeathTest, BrokenPreconditionsStop) {
  SegmentMetaInventory inventory;
  SegmentMeta meta = SegmentMeta::create(inventory, FIXED_ID, 4);
  // EXPECT_DEATH runs the call in a child process, so the test goes on after each failed
  // assertion.
  EXPECT_DEATH(meta.with_delete_meta(5, 1), HasSubstr("There cannot be more deleted docs than there are docs."));
  // With max_doc at 0 the first assertion passes and the one on deletes is reached. A DeleteMeta
  // counts as present even with zero deleted documents.
  SegmentMeta empty_with_deletes = SegmentMeta::create(inventory, FIXED_ID, 0, DeleteMeta{0, 1});
  EXPECT_DEATH(empty_with_deletes.with_max_doc(3), HasSubstr("assertion failed: self.tracked.deletes.is_none()"));
  EXPECT_DEATH(meta.with_max_doc(3), HasSubstr("assertion failed: self.max_doc() == 0"));
}

}  // namespace
}  // namespace lumidex
