/*
 * Pins the JSON form of a schema to exact text and checks what the decoder accepts, fills in and
 * refuses. Most tests build a schema or a JSON text, pass it through schema_to_json or one of the
 * decoding functions, and compare field entries and field numbers with what went in. Decoding and
 * syntax errors are both expected in the error side of the returned value, with the decoder's
 * wording compared in full.
 */
#include "engine/schema/schema_json.h"

#include <gtest/gtest.h>

namespace lumidex {
namespace {

// Fields get the numbers 0 to 4 in list order, and the encoder's array must come out in the same
// order.
Schema app_schema() {
  SchemaBuilder builder = Schema::builder();
  for (const char* name : {"name", "size", "bucket", "mod_time", "type"}) builder.add_text_field(name, TEXT | STORED);
  return std::move(builder).build();
}

// Only the name varies between the fields of app_schema. It is pasted in unescaped, so it must not
// contain characters that JSON would escape.
std::string app_field(std::string_view name) {
  return std::string(R"({"name":")") + std::string(name) +
         R"(","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}})";
}

// Comparing dumped text instead of JSON values pins the order of members and the absence of
// whitespace too.
TEST(SchemaJson, AppSchemaEncodesByteExact) {
  std::string expected = "[" + app_field("name") + "," + app_field("size") + "," + app_field("bucket") + "," +
                         app_field("mod_time") + "," + app_field("type") + "]";
  EXPECT_EQ(schema_to_json(app_schema()).dump(), expected);
}

// The schema is inserted as a JSON value, not as a string, so the indent given to the outer dump
// reaches it. A field that is only stored has no "indexing" member at all, rather than a null one.
TEST(SchemaJson, PrettyPrintingFollowsTheEmbeddingDocument) {
  SchemaBuilder builder;
  builder.add_text_field("s", STORED);
  nlohmann::ordered_json meta = nlohmann::ordered_json::object();
  meta["schema"] = schema_to_json(std::move(builder).build());
  EXPECT_EQ(meta.dump(2), R"({
  "schema": [
    {
      "name": "s",
      "type": "text",
      "options": {
        "stored": true,
        "fast": false
      }
    }
  ]
})");
}

TEST(SchemaJson, RoundTripKeepsEntriesAndNumbers) {
  Schema schema = app_schema();
  // Compact and indented text must decode alike, as whitespace carries no meaning.
  for (const std::string& text : {schema_to_json(schema).dump(), schema_to_json(schema).dump(4)}) {
    auto decoded = schema_from_json_text(text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->field_entries(), schema.field_entries());
    // Field numbers aren't written to the JSON, so this holds only because array order restores
    // them and the names are unique.
    for (auto [field, entry] : schema.fields()) EXPECT_EQ(decoded->get_field(entry.name()), field);
  }
}

// One field for each type other than text. The initializers name only the options being switched
// on; the others keep their defaults and must survive the trip as well.
TEST(SchemaJson, OtherFieldTypesRoundTrip) {
  SchemaBuilder builder;
  builder.add_field(FieldEntry("u", FieldType::u64({.indexed = true, .fast = true})));
  builder.add_field(FieldEntry("i", FieldType::i64({.stored = true})));
  builder.add_field(FieldEntry("f", FieldType::f64({.fieldnorms = true})));
  builder.add_field(FieldEntry("d", FieldType::date({.indexed = true})));
  builder.add_field(FieldEntry("h", FieldType::facet({.stored = true})));
  builder.add_field(FieldEntry("b", FieldType::bytes({.stored = true})));
  builder.add_field(FieldEntry("j", FieldType::json_object({.stored = true, .indexing = TextFieldIndexing()})));
  Schema schema = std::move(builder).build();
  nlohmann::ordered_json json = schema_to_json(schema);
  // Options left unset are written out as false, not dropped.
  EXPECT_EQ(json[0].dump(),
            R"({"name":"u","type":"u64","options":{"indexed":true,"fieldnorms":false,"fast":true,"stored":false}})");
  // Here "stored" comes before "indexing", the reverse of text options, and there is no "fast"
  // member. A default TextFieldIndexing is written as basic with fieldnorms.
  EXPECT_EQ(
      json[6].dump(),
      R"({"name":"j","type":"json_object","options":{"stored":true,"indexing":{"record":"basic","fieldnorms":true,"tokenizer":"default"}}})");
  // Takes the ordered_json overload directly, so no text parsing is involved.
  auto decoded = schema_from_json(json);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->field_entries(), schema.field_entries());
}

// The three fields cover no indexing, an empty indexing object, and an indexing object with each
// member given.
TEST(SchemaJson, MissingMembersTakeTheirDefaults) {
  auto decoded = schema_from_json_text(
      R"([{"name":"a","type":"text","options":{}},
          {"name":"b","type":"text","options":{"indexing":{}}},
          {"name":"-not checked","type":"text","options":{"indexing":{"record":"freq","fieldnorms":false,"tokenizer":"raw"},"fast":true}}])");
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  ASSERT_EQ(decoded->num_fields(), 3u);
  const TextOptions& a = decoded->get_field_entry(Field::from_field_id(0)).field_type().text_options();
  EXPECT_EQ(a, TextOptions());
  // An empty "indexing" object is not the same as a missing one: the field is indexed, with
  // default settings.
  const TextOptions& b = decoded->get_field_entry(Field::from_field_id(1)).field_type().text_options();
  ASSERT_TRUE(b.get_indexing_options().has_value());
  EXPECT_EQ(b.get_indexing_options()->index_option(), IndexRecordOption::Basic);
  EXPECT_TRUE(b.get_indexing_options()->fieldnorms());
  EXPECT_EQ(b.get_indexing_options()->tokenizer(), "default");
  EXPECT_FALSE(b.is_stored());
  const TextOptions& c = decoded->get_field_entry(Field::from_field_id(2)).field_type().text_options();
  EXPECT_EQ(c.get_indexing_options()->index_option(), IndexRecordOption::WithFreqs);
  EXPECT_FALSE(c.get_indexing_options()->fieldnorms());
  EXPECT_EQ(c.get_indexing_options()->tokenizer(), "raw");
  EXPECT_TRUE(c.is_fast());
  // A leading hyphen makes FieldEntry::new_text stop the process, yet the decoder takes the name
  // as it is and lookup finds it.
  EXPECT_EQ(decoded->get_field("-not checked"), Field::from_field_id(2));
}

// The names a, b, a become fields 0, 1 and 2. Looking up "a" gives 2, while the older entry stays
// in place and is encoded again.
TEST(SchemaJson, DuplicateNamesDecodeLikeTheBuilder) {
  auto decoded = schema_from_json_text(
      R"([{"name":"a","type":"text","options":{}},{"name":"b","type":"text","options":{}},{"name":"a","type":"text","options":{}}])");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->num_fields(), 3u);
  EXPECT_EQ(decoded->get_field("a"), Field::from_field_id(2));
  EXPECT_EQ(schema_to_json(*decoded).size(), 3u);
}

// Each row breaks one thing: an unknown variant, a missing member, or a value of the wrong JSON
// type at the level of the array, the field, its options or a single option.
TEST(SchemaJson, DecodingErrorsAreValues) {
  struct Case {
    std::string_view json;
    std::string_view error;
  };
  const Case cases[] = {
      {R"([{"name":"a","type":"txt","options":{}}])",
       "unknown variant `txt`, expected one of `text`, `u64`, `i64`, `f64`, `date`, `facet`, `bytes`, "
       "`json_object`"},
      {R"([{"name":"a","type":"text","options":{"indexing":{"record":"positions"}}}])",
       "unknown variant `positions`, expected one of `basic`, `freq`, `position`"},
      {R"([{"type":"text","options":{}}])", "missing field `name`"},
      {R"([{"name":"a","options":{}}])", "missing field `type`"},
      {R"([{"name":"a","type":"text"}])", "missing field `options`"},
      {R"([{"name":1,"type":"text","options":{}}])", "invalid type: integer `1`, expected a string"},
      {R"([{"name":"a","type":"text","options":{"stored":"yes"}}])",
       "invalid type: string \"yes\", expected a boolean"},
      {R"([{"name":"a","type":"text","options":[]}])", "invalid type: sequence, expected struct TextOptions"},
      {R"({"name":"a"})", "invalid type: map, expected a sequence"},
      {R"([3])", "invalid type: integer `3`, expected struct FieldEntry"},
  };
  for (const Case& c : cases) {
    auto decoded = schema_from_json_text(c.json);
    // Has to be an ASSERT, because reading error() from a result that holds a schema is undefined.
    ASSERT_FALSE(decoded.has_value()) << c.json;
    EXPECT_EQ(decoded.error(), c.error) << c.json;
  }
}

// Covers empty text, an unclosed array, text cut off inside an object, and a stray bracket after a
// complete array.
TEST(SchemaJson, SyntaxErrorIsAValue) {
  for (std::string_view text : {"", "[", R"([{"name":"a",])", "[]]"}) {
    auto decoded = schema_from_json_text(text);
    ASSERT_FALSE(decoded.has_value()) << text;
    // Only a fragment is compared, since the rest of the message comes from the JSON parser and
    // varies with the input.
    EXPECT_NE(decoded.error().find("parse error"), std::string::npos) << decoded.error();
  }
}

}  // namespace
}  // namespace lumidex
