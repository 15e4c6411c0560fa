/*
 * Tests the fieldnorm code and the way its bytes travel from writer through serializer to reader.
 * The table tests check both directions of the mapping; the file tests write into a shared
 * in-memory vector, compare it byte for byte, and reopen it. Others cover a file without sections,
 * repeated documents and damaged bodies.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/common/writer.h"
#include "engine/fieldnorm/fieldnorm_reader.h"
#include "engine/fieldnorm/fieldnorm_table.h"
#include "engine/fieldnorm/fieldnorms_serializer.h"
#include "engine/fieldnorm/fieldnorms_writer.h"
#include "engine/schema/schema.h"

namespace lumidex {
namespace {

// The cases sit at the edges of the code's ranges. Id 23 is the last that stands for itself, and
// id 41 is the first after a gap: k = 17, bits = 1, shift = 1, so 24 + (9 << 1) = 42.
TEST(FieldNormTableTest, ValuesOfTheTable) {
  struct Case {
    int id;
    uint32_t value;
  };
  const Case cases[] = {{0, 0},      {23, 23},     {24, 24},          {31, 31},         {39, 39}, {40, 40},
                        {41, 42},    {47, 54},     {48, 56},          {49, 60},         {57, 96}, {64, 152},
                        {100, 3096}, {128, 32792}, {254, 1879048216}, {255, 2013265944}};
  for (const Case& c : cases) EXPECT_EQ(norm_value_of(static_cast<uint8_t>(c.id)), c.value) << c.id;
  // Strict growth is what the binary search in `norm_id_of` depends on.
  for (int id = 1; id < 256; ++id) EXPECT_LT(FIELD_NORMS_TABLE[id - 1], FIELD_NORMS_TABLE[id]);
}

TEST(FieldNormTableTest, IdOfACountIsTheLargestIdNotAboveIt) {
  for (uint32_t count = 0; count <= 40; ++count) EXPECT_EQ(norm_value_of(norm_id_of(count)), count);
  struct Case {
    uint32_t count;
    int id;
  };
  // Counts between two table values round down: 59 lies between 56 (id 48) and 60 (id 49) and gets
  // 48. The largest u32 drives the search to its upper end, 256, and still yields 255.
  const Case cases[] = {{41, 40},    {42, 41},          {59, 48},          {60, 49},         {3095, 99},
                        {3096, 100}, {2013265943, 254}, {2013265944, 255}, {0xFFFFFFFF, 255}};
  for (const Case& c : cases) EXPECT_EQ(norm_id_of(c.count), c.id) << c.count;
  for (int id = 0; id < 256; ++id) EXPECT_EQ(norm_id_of(FIELD_NORMS_TABLE[id]), id);
}

// Fields 0 and 2 record norms; field 1 is indexed without norms, field 3 is
// only stored.
Schema norms_schema() {
  auto builder = Schema::builder();
  builder.add_text_field("title", TEXT);
  TextOptions no_norms = TEXT;
  // Only the norms are switched off in a copy of the TEXT indexing, so field 1 stays indexed and
  // shows that being indexed alone gives no buffer.
  no_norms.set_indexing_options(TextFieldIndexing(*TEXT.get_indexing_options()).set_fieldnorms(false));
  builder.add_text_field("path", no_norms);
  builder.add_text_field("body", TEXT);
  builder.add_text_field("etag", STORED);
  return std::move(builder).build();
}

Schema single_field_schema(const TextOptions& options) {
  auto builder = Schema::builder();
  builder.add_text_field("name", options);
  return std::move(builder).build();
}

struct WrittenFile {
  // Shared with the VecWriter, so the written bytes stay readable here whatever happens to the
  // serializer.
  std::shared_ptr<std::vector<uint8_t>> bytes = std::make_shared<std::vector<uint8_t>>();
  FieldNormsSerializer serializer() { return FieldNormsSerializer::from_write(std::make_unique<VecWriter>(bytes)); }
  FieldNormReaders open() {
    auto readers = FieldNormReaders::open(FileSlice(OwnedBytes(*bytes)));
    EXPECT_TRUE(readers.has_value());
    return std::move(*readers);
  }
};

// Follows two buffers through the whole path, with a skipped document in field 0 and a missing
// tail in both fields.
TEST(FieldNormsWriterTest, SectionsHoldOneByteperDocumentPaddedWithZero) {
  auto writer = FieldNormsWriter::for_schema(norms_schema());
  writer.record(0, Field::from_field_id(0), 3);
  writer.record(2, Field::from_field_id(0), 60);  // document 1 never had the field
  writer.record(0, Field::from_field_id(1), 5);   // no buffer: ignored
  writer.record(0, Field::from_field_id(7), 5);   // outside the schema: ignored
  writer.record(1, Field::from_field_id(2), 0);   // an empty value
  // Two buffers at their reserved capacity; the few recorded bytes do not make them grow.
  EXPECT_EQ(writer.mem_usage(), 2 * FieldNormsWriter::INITIAL_CAPACITY);
  // Field 0 holds 3 bytes and field 2 holds 2 at this point; both must reach 4 before serializing,
  // since a section has to cover each document.
  writer.fill_up_to_max_doc(4);
  EXPECT_FALSE(writer.fieldnorms(Field::from_field_id(1)));
  EXPECT_FALSE(writer.fieldnorms(Field::from_field_id(3)));

  WrittenFile file;
  auto serializer = file.serializer();
  ASSERT_TRUE(writer.serialize(serializer).has_value());
  // Sections: [3, 0, 49, 0] then [0, 0, 0, 0]; table of 2 entries.
  const std::vector<uint8_t> expected = {3,    0, 49, 0, 0, 0,    0, 0,  // sections
                                         0x82,                           // 2 entries
                                         0x80, 0, 0,  0, 0, 0x80,        // +0, field 0, idx 0
                                         0x84, 2, 0,  0, 0, 0x80,        // +4, field 2, idx 0
                                         13,   0, 0,  0};                // table length
  EXPECT_EQ(*file.bytes, expected);

  auto readers = file.open();
  auto field0 = readers.field_reader(Field::from_field_id(0), 4);
  ASSERT_TRUE(field0.has_value() && field0->has_value());
  const FieldNormReader& reader = **field0;
  EXPECT_EQ(reader.num_docs(), 4u);
  EXPECT_EQ(reader.norm_id(0), 3);
  EXPECT_EQ(reader.norm_id(1), 0);
  EXPECT_EQ(reader.norm_id(2), 49);
  EXPECT_EQ(reader.norm_value(2), 60u);
  EXPECT_EQ(reader.norm_id(9), 0);  // past the section: never read out of bounds
  auto field1 = readers.field_reader(Field::from_field_id(1), 4);
  ASSERT_TRUE(field1.has_value());
  EXPECT_FALSE(field1->has_value());
  // A segment with more documents than the section holds: corrupt, not zeros.
  auto short_section = readers.field_reader(Field::from_field_id(2), 5);
  ASSERT_FALSE(short_section.has_value());
  EXPECT_EQ(short_section.error().kind(), LumidexError::Kind::DataCorruption);
  EXPECT_THAT(short_section.error().data_corruption().comment, ::testing::HasSubstr("4 bytes for a segment of 5"));
}

// A field that is only stored gets no buffer, so serializing does nothing but close the file.
TEST(FieldNormsWriterTest, NoFieldWithNormsGivesAnEmptyTable) {
  auto writer = FieldNormsWriter::for_schema(single_field_schema(to_text_options(STORED)));
  WrittenFile file;
  auto serializer = file.serializer();
  ASSERT_TRUE(writer.serialize(serializer).has_value());
  // An entry count of zero, then a table length of 1.
  EXPECT_EQ(*file.bytes, (std::vector<uint8_t>{0x80, 1, 0, 0, 0}));
}

TEST(FieldNormsWriterDeathTest, RecordingADocumentTwiceStops) {
  auto writer = FieldNormsWriter::for_schema(single_field_schema(TEXT));
  writer.record(0, Field::from_field_id(0), 1);
  writer.record(1, Field::from_field_id(0), 1);
  // The death checks run in a child process, so the buffer here keeps its 2 bytes for both.
  // Document 1 repeats the latest one and document 0 goes back further; each is below the size and
  // trips the same assertion.
  EXPECT_DEATH(writer.record(1, Field::from_field_id(0), 1),
               ::testing::HasSubstr("Cannot register a given fieldnorm twice"));
  EXPECT_DEATH(writer.record(0, Field::from_field_id(0), 1),
               ::testing::HasSubstr("Cannot register a given fieldnorm twice"));
}

TEST(FieldNormReadersTest, DamagedFilesAreErrors) {
  // In order: no bytes at all, too few for the four-byte length, a length of 255 with nothing
  // before it, and a one-byte table that announces two entries but holds none.
  for (std::vector<uint8_t> bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{1, 0},
                                     std::vector<uint8_t>{0xFF, 0, 0, 0}, std::vector<uint8_t>{0x82, 1, 0, 0, 0}}) {
    EXPECT_FALSE(FieldNormReaders::open(FileSlice(OwnedBytes(bytes))).has_value());
  }
}

}  // namespace
}  // namespace lumidex
