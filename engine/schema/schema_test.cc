/*
 * Checks how a schema built by SchemaBuilder numbers its fields, finds them by name and reports
 * what each one indexes and stores. Most tests add fields, build the schema and query it by number
 * or name. The death tests at the end cover bad field names and field numbers out of range, which
 * stop the process instead of returning an error.
 */
#include "engine/schema/schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumidex {
namespace {

Schema app_schema() {
  SchemaBuilder builder = Schema::builder();
  for (const char* name : {"name", "size", "bucket", "mod_time", "type"}) builder.add_text_field(name, TEXT | STORED);
  return std::move(builder).build();
}

// Iteration has to yield fields in the order they were added, counting up from 0, and lookup by
// name must agree with it.
TEST(Schema, FieldsAreNumberedInOrderOfAddition) {
  Schema schema = app_schema();
  ASSERT_EQ(schema.num_fields(), 5u);
  uint32_t expected = 0;
  for (auto [field, entry] : schema.fields()) {
    EXPECT_EQ(field, Field::from_field_id(expected));
    EXPECT_EQ(schema.get_field(entry.name()), field);
    EXPECT_TRUE(entry.is_indexed());
    EXPECT_TRUE(entry.is_stored());
    EXPECT_TRUE(entry.has_fieldnorms());
    EXPECT_EQ(entry.field_type().get_index_record_option(), IndexRecordOption::WithFreqsAndPositions);
    ++expected;
  }
  EXPECT_EQ(schema.get_field_name(Field::from_field_id(3)), "mod_time");
}

// The two "a" fields have different options, so the checks on fields 0 and 2 show that the later
// one does not overwrite the earlier entry.
TEST(Schema, DuplicateNameKeepsBothEntriesAndMapsToTheNewest) {
  SchemaBuilder builder;
  EXPECT_EQ(builder.add_text_field("a", TEXT), Field::from_field_id(0));
  EXPECT_EQ(builder.add_text_field("b", TEXT), Field::from_field_id(1));
  EXPECT_EQ(builder.add_text_field("a", STORED), Field::from_field_id(2));
  Schema schema = std::move(builder).build();
  EXPECT_EQ(schema.num_fields(), 3u);
  EXPECT_EQ(schema.get_field("a"), Field::from_field_id(2));
  EXPECT_TRUE(schema.get_field_entry(Field::from_field_id(0)).is_indexed());
  EXPECT_FALSE(schema.get_field_entry(Field::from_field_id(2)).is_indexed());
}

TEST(Schema, GetFieldIsExactAndCaseSensitive) {
  Schema schema = app_schema();
  // Near misses: changed case, a trailing space, the empty name and a mere prefix of "name".
  for (const char* absent : {"Name", "NAME", "name ", "", "nam"})
    EXPECT_EQ(schema.get_field(absent), std::nullopt) << absent;
}

TEST(Schema, CopiesShareOneBody) {
  Schema schema = app_schema();
  Schema copy = schema;
  // Compares addresses, not contents: a copy refers to the same entries as the original.
  EXPECT_EQ(&schema.field_entries(), &copy.field_entries());
}

TEST(Schema, StoredOnlyFieldIsNotIndexed) {
  SchemaBuilder builder;
  builder.add_text_field("s", STORED);
  Schema schema = std::move(builder).build();
  const FieldEntry& entry = schema.get_field_entry(Field::from_field_id(0));
  EXPECT_FALSE(entry.is_indexed());
  // Fieldnorms belong to the indexing options, so a field without indexing reports none.
  EXPECT_FALSE(entry.has_fieldnorms());
  EXPECT_TRUE(entry.is_stored());
  EXPECT_EQ(entry.field_type().get_index_record_option(), std::nullopt);
}

// A facet reports Basic even with default options, whereas u64 reports nothing until it is
// indexed. For JSON objects the answer is taken from their indexing options.
TEST(Schema, IndexRecordOptionOfOtherTypes) {
  EXPECT_EQ(FieldType::facet({}).get_index_record_option(), IndexRecordOption::Basic);
  EXPECT_EQ(FieldType::u64({}).get_index_record_option(), std::nullopt);
  EXPECT_EQ(FieldType::date({.indexed = true}).get_index_record_option(), IndexRecordOption::Basic);
  EXPECT_EQ(FieldType::bytes({.indexed = true}).get_index_record_option(), IndexRecordOption::Basic);
  JsonObjectOptions json;
  EXPECT_EQ(FieldType::json_object(json).get_index_record_option(), std::nullopt);
  json.indexing = TextFieldIndexing().set_index_option(IndexRecordOption::WithFreqs);
  EXPECT_EQ(FieldType::json_object(json).get_index_record_option(), IndexRecordOption::WithFreqs);
}

using SchemaDeathTest = ::testing::Test;

TEST_F(SchemaDeathTest, InvalidFieldNamesStopTheProcess) {
  for (const char* name : {"", "-name"}) {
    // The statement runs in a child process, so the loop goes on to the next name after each
    // death.
    EXPECT_DEATH(FieldEntry::new_text(name, TEXT),
                 ::testing::HasSubstr("assertion failed: is_valid_field_name(&field_name)"))
        << name;
  }
  // A hyphen is refused only as the first character.
  EXPECT_NO_FATAL_FAILURE(FieldEntry::new_text("n-a-m-e", TEXT));
}

TEST_F(SchemaDeathTest, FieldOutsideTheSchemaStopsTheProcess) {
  Schema schema = app_schema();
  // With five fields the valid numbers are 0 to 4, so 5 is the first one outside.
  EXPECT_DEATH(schema.get_field_entry(Field::from_field_id(5)), ::testing::HasSubstr("Field(5)"));
}

}  // namespace
}  // namespace lumidex
