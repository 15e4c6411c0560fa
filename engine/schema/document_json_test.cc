/*
 * Checks parse_document_json against small schemas: one accepted object compared with a document
 * built by hand, and a table of refused texts, each with its exact message.
 */
#include "engine/schema/document_json.h"

#include <gtest/gtest.h>

namespace lumidex {
namespace {

TEST(DocumentJson, ReadsValuesAndListsInOrder) {
  SchemaBuilder builder;
  Field name = builder.add_text_field("name", TEXT | STORED);
  Field size = builder.add_field(FieldEntry("size", FieldType::u64(NumericOptions{.indexed = true})));
  Schema schema = std::move(builder).build();
  // The object lists size first although its field number is 1 and name's is 0, so the expected
  // document adds size first. The list becomes two separate values of name.
  auto document = parse_document_json(schema, R"({"size": 7, "name": ["a", "b"]})");
  ASSERT_TRUE(document.has_value()) << document.error();
  Document expected;
  expected.add_field_value(size, Value::u64(7));
  expected.add_text(name, "a");
  expected.add_text(name, "b");
  EXPECT_EQ(*document, expected);
}

TEST(DocumentJson, RefusesWhatIsNotADocumentOfTheSchema) {
  SchemaBuilder builder;
  builder.add_text_field("name", TEXT | STORED);
  builder.add_field(FieldEntry("size", FieldType::u64(NumericOptions{.indexed = true})));
  Schema schema = std::move(builder).build();
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Nesting depth decides the message: two levels of brackets still get the field's own message,
  // while four levels are refused as too deep.
  for (Case c : std::vector<Case>{
           {R"({"name": "a")", "invalid JSON"},
           {R"(["name"])", "a document must be a JSON object"},
           {R"({"nome": "a"})", "unknown field \"nome\""},
           {R"({"name": 5})", "field \"name\" expects text"},
           {R"({"name": [["a"]]})", "field \"name\" expects text"},
           {R"({"size": -1})", "field \"size\" expects an unsigned integer"},
           {R"({"name": [[[["a"]]]]})", "values nest too deep"},
           {"{\"name\": \"\xff\"}", "invalid JSON"},
       }) {
    auto document = parse_document_json(schema, c.text);
    ASSERT_FALSE(document.has_value()) << c.text;
    EXPECT_EQ(document.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace lumidex
