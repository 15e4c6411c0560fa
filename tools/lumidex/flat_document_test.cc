#include "tools/lumidex/flat_document.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/schema/document_json.h"
#include "engine/schema/field_entry.h"
#include "engine/schema/text_options.h"

namespace lumidex::tool {
namespace {

Schema test_schema() {
  auto builder = Schema::builder();
  builder.add_text_field("name", TEXT | STORED);
  builder.add_text_field("type", TEXT | STORED);
  builder.add_field(FieldEntry("count", FieldType::u64(NumericOptions{.indexed = true})));
  return std::move(builder).build();
}

struct Case {
  std::string line;
  bool short_way;  // taken by parse_flat_document
};

// Every line the short way takes gives the document the full parser gives;
// every line it declines is one whose reading (or refusal) needs the full
// parser's rules.
TEST(FlatDocument, TakesOnlyPlainObjectsAndReadsThemAsTheFullParser) {
  const Schema schema = test_schema();
  const Case cases[] = {
      {R"({"name": "logs/2024/part-0001.gz", "type": "gz"})", true},
      {R"({"type":"gz","name":"a b"})", true},
      {" \t{ \"name\" : \"x\" ,\r\"type\":\"\" } \r\n", true},
      {R"({"name": ""})", true},
      {R"({"name": "~!@#$%^&*()_+{}[]:;'<>,.?/|`"})", true},
      // Escapes, bytes outside printable ASCII, control characters.
      {R"({"name": "a\"b"})", false},
      {R"({"name": "a\\b"})", false},
      {R"({"name": "\u00e9t\u00e9"})", false},
      {"{\"name\": \"\xc3\xa9t\xc3\xa9\"}", false},
      {"{\"name\": \"\xff\"}", false},
      {"{\"name\": \"a\x7f\"}", false},
      {"{\"name\": \"a\tb\"}", false},
      {std::string("{\"name\": \"a\0b\"}", 15), false},
      {"\xef\xbb\xbf{\"name\": \"bom\"}", false},
      // Values other than a string, fields other than text, unknown and repeated fields.
      {R"({"name": 12})", false},
      {R"({"name": ["a", "b"]})", false},
      {R"({"name": {"a": "b"}})", false},
      {R"({"name": null})", false},
      {R"({"count": "7"})", false},
      {R"({"count": 7})", false},
      {R"({"colour": "red"})", false},
      {R"({"name": "a", "name": "b"})", false},
      // Not one well-formed object.
      {R"({})", false},
      {R"({"name": "a",})", false},
      {R"({"name" "a"})", false},
      {R"({"name": "a")", false},
      {R"({"name": "a})", false},
      {R"({"name": "a"} x)", false},
      {R"({"name": "a"}{"name": "b"})", false},
      {R"(["name", "a"])", false},
      {R"("name")", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<Document> flat = parse_flat_document(schema, c.line);
    ASSERT_EQ(flat.has_value(), c.short_way);
    if (!flat) continue;
    auto full = parse_document_json(schema, c.line);
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(*flat, *full);
  }
}

}  // namespace
}  // namespace lumidex::tool
