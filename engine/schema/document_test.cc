/*
 * Checks how a Document finds, groups and renders its values, and which kinds of Value give their
 * text through as_text. Fields are made from bare numbers, so no schema is involved.
 */
#include "engine/schema/document.h"

#include <gtest/gtest.h>

namespace lumidex {
namespace {

Field f(uint32_t id) { return Field::from_field_id(id); }

TEST(Document, GetFirstGivesTheFirstAddedValueOrNothing) {
  Document document;
  EXPECT_EQ(document.get_first(f(0)), nullptr);
  document.add_text(f(1), "first");
  document.add_text(f(0), "other");
  document.add_text(f(1), "second");
  // Asserted rather than expected, so that the test ends here instead of dereferencing a null
  // pointer on the next line.
  ASSERT_NE(document.get_first(f(1)), nullptr);
  EXPECT_EQ(document.get_first(f(1))->as_text(), "first");
  EXPECT_EQ(document.get_first(f(2)), nullptr);
  EXPECT_EQ(document.len(), 3u);
}

TEST(Document, SortedFieldValuesGroupByFieldKeepingInsertionOrder) {
  Document document;
  document.add_text(f(2), "a");
  document.add_text(f(0), "b");
  document.add_text(f(2), "c");
  document.add_text(f(1), "d");
  // The groups hold pointers to the document's values, so the document must outlive them and the
  // views collected below.
  auto groups = document.get_sorted_field_values();
  ASSERT_EQ(groups.size(), 3u);
  std::vector<std::pair<uint32_t, std::vector<std::string_view>>> seen;
  for (const auto& [field, values] : groups) {
    std::vector<std::string_view> texts;
    for (const Value* value : values) texts.push_back(*value->as_text());
    seen.emplace_back(field.field_id(), texts);
  }
  // Fields were added in the order 2, 0, 2, 1. The groups come out as 0, 1, 2, with "a" still
  // before "c" in field 2.
  EXPECT_EQ(seen,
            (std::vector<std::pair<uint32_t, std::vector<std::string_view>>>{{0, {"b"}}, {1, {"d"}}, {2, {"a", "c"}}}));
  // The groups refer to the document's own values.
  EXPECT_EQ(groups[2].second[0], &document.field_values()[0].value);
  EXPECT_TRUE(Document().get_sorted_field_values().empty());
}

// Pre-tokenized strings and facets carry text too, yet as_text gives nothing for them.
TEST(Document, AsTextOnlyForStr) {
  EXPECT_EQ(Value::str("x").as_text(), "x");
  EXPECT_EQ(Value::u64(7).as_text(), std::nullopt);
  EXPECT_EQ(Value::pre_tok_str({"x", {}}).as_text(), std::nullopt);
  EXPECT_EQ(Value::facet(Facet::from_encoded("x")).as_text(), std::nullopt);
}

TEST(Document, AddTextTakesTheRenderingOfAnyValue) {
  Document document;
  document.add_text(f(0), 1234);
  document.add_text(f(0), std::string("s"));
  EXPECT_EQ(document.field_values()[0].value, Value::str("1234"));
  EXPECT_EQ(document.field_values()[1].value, Value::str("s"));
}

}  // namespace
}  // namespace lumidex
