/*
 * Tests composite files as raw bytes in memory, from writing through parsing to lookup.
 * write_composite produces a body the way a caller would, opening, filling and closing in order,
 * and the tests parse the result or damage it first. The corrupt inputs each aim at a different
 * check in open, and a death test covers opening the same address twice.
 */
#include "engine/common/composite_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/common/binary_serializable.h"

namespace lumidex {
namespace {

using ::testing::HasSubstr;

Field field(uint32_t id) { return Field::from_field_id(id); }

std::string read_all(const FileSlice& slice) {
  auto bytes = slice.read_bytes();
  EXPECT_TRUE(bytes.has_value());
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->len());
}

// Composite body written in memory (no footer: the directory adds that).
std::vector<uint8_t> write_composite(const std::vector<std::pair<uint32_t, std::string>>& sections) {
  // The writer is moved into CompositeWrite, so this shared vector is how the bytes are reached
  // after close.
  auto out = std::make_shared<std::vector<uint8_t>>();
  CompositeWrite write(std::make_unique<VecWriter>(out));
  for (const auto& [id, content] : sections) {
    EXPECT_TRUE(write.for_field(field(id)).write_all(content).has_value());
  }
  EXPECT_TRUE(write.close().has_value());
  return *out;
}

TEST(CompositeFile, ExactBytesOfTwoSections) {
  auto bytes = write_composite({{0, "ab"}, {2, "xyz"}});
  // The table length 13 is one count byte plus two entries of 1 + 4 + 1 bytes.
  std::vector<uint8_t> expected = {'a',  'b', 'x', 'y', 'z',
                                   0x82,                            // two sections
                                   0x80, 0,   0,   0,   0,   0x80,  // at 0, field 0, idx 0
                                   0x82, 2,   0,   0,   0,   0x80,  // at 2 (+2), field 2, idx 0
                                   13,   0,   0,   0};              // table length
  EXPECT_EQ(bytes, expected);

  auto file = CompositeFile::open(FileSlice(OwnedBytes(bytes)));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(read_all(*file->open_read(field(0))), "ab");
  EXPECT_EQ(read_all(*file->open_read(field(2))), "xyz");
  // Neither a field number lying between two stored ones nor another idx of a stored field
  // matches, since lookup needs the exact address.
  EXPECT_FALSE(file->open_read(field(1)).has_value());
  EXPECT_FALSE(file->open_read_with_idx(field(0), 1).has_value());
}

TEST(CompositeFile, WithoutSectionsIsTheFastFileBody) {
  auto bytes = write_composite({});
  // Zero sections still produce a table: the count byte 0x80, then its length 1 in four bytes.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x80, 1, 0, 0, 0}));
  auto file = CompositeFile::open(FileSlice(OwnedBytes(bytes)));
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->offsets().empty());
  EXPECT_FALSE(file->open_read(field(0)).has_value());
  EXPECT_FALSE(CompositeFile::empty().open_read(field(0)).has_value());
}

TEST(CompositeFile, EmptySectionBeforeANonEmptyOne) {
  // Fields 0 and 1 both start at offset 0, so the first range has length 0. Field 2 starts at 4,
  // where the table also starts, so the last range is empty too.
  auto bytes = write_composite({{0, ""}, {1, "data"}, {2, ""}});
  auto file = CompositeFile::open(FileSlice(OwnedBytes(bytes)));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(read_all(*file->open_read(field(0))), "");
  EXPECT_EQ(read_all(*file->open_read(field(1))), "data");
  EXPECT_EQ(read_all(*file->open_read(field(2))), "");
}

TEST(CompositeFile, RejectsCorruptTables) {
  auto good = write_composite({{0, "ab"}, {2, "xyz"}});
  auto with_table_len = [&](uint32_t len) {
    // Drops the real four-byte length so that another can be put in its place.
    std::vector<uint8_t> bytes(good.begin(), good.end() - 4);
    binary::put_le<uint32_t>(bytes, len);
    return bytes;
  };
  auto section_past_table = good;
  // Index 12 follows 5 data bytes, the count byte and the 6 bytes of the first entry.
  section_past_table[12] = 0x90;  // second entry's delta 2 -> 16, past the table start at 5

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  // The third case sits right on the limit: the body has 22 bytes, so at most 18 can be table, and
  // it claims 19.
  const Case cases[] = {
      {"shorter than 4 bytes", {1, 0, 0}, "failed to fill whole buffer"},
      {"table longer than body", with_table_len(100), "table length"},
      {"table of all bytes but its length field", with_table_len(static_cast<uint32_t>(good.size() - 3)),
       "table length"},
      {"section past table", section_past_table, "past the table"},
      // One section announced; its offset VInt has no terminator.
      {"table cut inside a VInt", {'a', 'b', 0x81, 0x02, 2, 0, 0, 0}, "Reach end of buffer while reading VInt"},
      // One section at 0; only two bytes of its field number.
      {"table cut inside a field number", {'a', 0x81, 0x80, 0x01, 0x00, 4, 0, 0, 0}, "failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    auto file = CompositeFile::open(FileSlice(OwnedBytes(c.bytes)));
    ASSERT_FALSE(file.has_value()) << c.name;
    EXPECT_THAT(file.error().message, HasSubstr(c.message)) << c.name;
  }
}

TEST(CompositeFileDeathTest, OpeningOneSectionTwiceStops) {
  auto out = std::make_shared<std::vector<uint8_t>>();
  CompositeWrite write(std::make_unique<VecWriter>(out));
  (void)write.for_field(field(1));
  // The first opening happens outside the death statement, so the expected abort can come only
  // from the second.
  EXPECT_DEATH((void)write.for_field(field(1)), HasSubstr("assertion failed: !self.offsets.contains_key(&file_addr)"));
}

}  // namespace
}  // namespace lumidex
