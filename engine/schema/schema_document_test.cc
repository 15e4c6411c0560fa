/*
 * Checks the two views a schema gives of a document, values grouped by field name and their
 * compact JSON, together with the JSON form of each kind of value. Most documents here use a
 * schema of five stored text fields.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/schema/schema.h"
#include "engine/schema/value_json.h"

namespace lumidex {
namespace {

Schema app_schema() {
  SchemaBuilder builder = Schema::builder();
  // Field numbers follow this list, so name is 0 and size is 1; the tests below rely on these
  // numbers.
  for (const char* name : {"name", "size", "bucket", "mod_time", "type"}) builder.add_text_field(name, TEXT | STORED);
  return std::move(builder).build();
}

TEST(SchemaDocument, ToJsonListsKeysInNameOrder) {
  Schema schema = app_schema();
  Document document;
  document.add_text(*schema.get_field("name"), "report \"Q1\".pdf");
  document.add_text(*schema.get_field("size"), "1024");
  // The two escaped bytes are the UTF-8 form of é, which the JSON shows as it is, not as an
  // escape.
  document.add_text(*schema.get_field("bucket"), "b\xC3\xA9");
  document.add_text(*schema.get_field("mod_time"), "2024-01-05");
  document.add_text(*schema.get_field("type"), "file");
  EXPECT_EQ(
      schema.to_json(document),
      R"({"bucket":["bé"],"mod_time":["2024-01-05"],"name":["report \"Q1\".pdf"],"size":["1024"],"type":["file"]})");
  EXPECT_EQ(schema.to_json(Document()), "{}");
}

TEST(SchemaDocument, TwoValuesOfOneFieldKeepInsertionOrder) {
  Schema schema = app_schema();
  Document document;
  document.add_text(Field::from_field_id(0), "b");
  document.add_text(Field::from_field_id(1), "x");
  document.add_text(Field::from_field_id(0), "a");
  EXPECT_EQ(schema.to_json(document), R"({"name":["b","a"],"size":["x"]})");
  NamedFieldDocument named = schema.to_named_doc(document);
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named.at("name"), (std::vector<Value>{Value::str("b"), Value::str("a")}));
}

TEST(SchemaDocument, FieldsOfOneNameEndUnderOneKeyWithTheLaterValues) {
  // Values are grouped in field number order, so field 1 replaces field 0 under the shared key
  // even though its value was added first.
  SchemaBuilder builder;
  builder.add_text_field("a", STORED);
  builder.add_text_field("a", STORED);
  Schema schema = std::move(builder).build();
  Document document;
  document.add_text(Field::from_field_id(1), "later");
  document.add_text(Field::from_field_id(0), "earlier");
  EXPECT_EQ(schema.to_json(document), R"({"a":["later"]})");
}

TEST(SchemaDocument, ValueJsonForms) {
  struct Case {
    Value value;
    std::string json;
  };
  // NaN and infinity have no JSON number form and give null. Dates before 1970 must round down: -1
  // is the last second of 1969. The facet text is built with an explicit length, since its zero
  // byte would otherwise end it after "a".
  const Case cases[] = {
      {Value::str("tab\t\x01"), R"("tab\t\u0001")"},
      {Value::u64(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Value::i64(-5), "-5"},
      {Value::f64(1.0), "1.0"},
      {Value::f64(0.1), "0.1"},
      {Value::f64(-2.5e-300), "-2.5e-300"},
      {Value::f64(1e21), "1e+21"},
      {Value::f64(std::nan("")), "null"},
      {Value::f64(-std::numeric_limits<double>::infinity()), "null"},
      {Value::date({0}), R"("1970-01-01T00:00:00Z")"},
      {Value::date({1704450030}), R"("2024-01-05T10:20:30Z")"},
      {Value::date({-1}), R"("1969-12-31T23:59:59Z")"},
      {Value::date({951782400}), R"("2000-02-29T00:00:00Z")"},
      {Value::facet(Facet::from_encoded(std::string("a\0b", 3))), R"("/a/b")"},
      {Value::bytes({1, 2, 255}), "[1,2,255]"},
      {Value::bytes({}), "[]"},
      {Value::json_object({{"z", 1}, {"a", "x"}}), R"({"z":1,"a":"x"})"},
      {Value::pre_tok_str({"t", {}}), R"({"text":"t","tokens":[]})"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, because write_value_json appends to the string it is given.
    std::string out;
    EXPECT_TRUE(write_value_json(c.value, out));
    EXPECT_EQ(out, c.json);
  }
  // Extreme dates still render.
  EXPECT_FALSE(rfc3339_utc(std::numeric_limits<int64_t>::min()).empty());
  // Only the absence of an empty result is checked, as such seconds counts lie far outside
  // four-digit years.
  EXPECT_FALSE(rfc3339_utc(std::numeric_limits<int64_t>::max()).empty());
}

using SchemaDocumentDeathTest = ::testing::Test;

TEST_F(SchemaDocumentDeathTest, JsonWriterFailureStopsTheProcess) {
  Schema schema = app_schema();
  Document document;
  // The byte 0xFF never occurs in valid UTF-8, so the value writer reports failure and the
  // assertion in to_json stops the process.
  document.add_text(Field::from_field_id(0), "\xFF");
  EXPECT_DEATH((void)schema.to_json(document), ::testing::HasSubstr("doc encoding failed. This is a bug"));
}

}  // namespace
}  // namespace lumidex
