/*
 * Builds a document from JSON text, with the schema deciding which value type a member becomes.
 * The text is parsed whole under a depth limit, then the members are looked up by name and
 * converted one at a time. The first problem ends the call with a message, and the partly built
 * document is dropped.
 */
#include "engine/schema/document_json.h"

#include <nlohmann/json.hpp>

namespace lumidex {
namespace {

// JSON types are not coerced: the string "5" is refused for a U64 field. The parser marks
// non-negative integers as unsigned, so -1 and 1.0 are refused for U64, while F64 also takes the
// integer 3.
std::expected<Value, std::string> value_of(FieldType::Tag tag, const nlohmann::ordered_json& json) {
  switch (tag) {
    case FieldType::Tag::Str:
      if (json.is_string()) return Value::str(json.get<std::string>());
      return std::unexpected("expects text");
    case FieldType::Tag::U64:
      if (json.is_number_unsigned()) return Value::u64(json.get<uint64_t>());
      return std::unexpected("expects an unsigned integer");
    case FieldType::Tag::I64:
      if (json.is_number_integer()) return Value::i64(json.get<int64_t>());
      return std::unexpected("expects an integer");
    case FieldType::Tag::F64:
      if (json.is_number()) return Value::f64(json.get<double>());
      return std::unexpected("expects a number");
    case FieldType::Tag::Date:
      if (json.is_number_integer()) return Value::date(DateTime{json.get<int64_t>()});
      return std::unexpected("expects seconds since 1970 as an integer");
    default: return std::unexpected("has a type that documents in JSON cannot fill");
  }
}

}  // namespace

std::expected<Document, std::string> parse_document_json(const Schema& schema, std::string_view text) {
  // Depth-limited: a document is one flat object of values or lists.
  size_t depth_exceeded = 0;
  // Returning false only drops the value and parsing goes on, so the counter is needed to turn a
  // drop into an error. The outer object is at depth 0, its members at 1, list items at 2.
  auto limit = [&](int depth, nlohmann::ordered_json::parse_event_t, nlohmann::ordered_json&) {
    if (depth > 3) ++depth_exceeded;
    return depth <= 3;
  };
  nlohmann::ordered_json json = nlohmann::ordered_json::parse(text, limit, /*allow_exceptions=*/false);
  if (depth_exceeded > 0) return std::unexpected("values nest too deep");
  if (json.is_discarded()) return std::unexpected("invalid JSON");
  if (!json.is_object()) return std::unexpected("a document must be a JSON object");
  Document document;
  for (const auto& [name, value] : json.items()) {
    std::optional<Field> field = schema.get_field(name);
    if (!field) return std::unexpected("unknown field \"" + name + "\"");
    const FieldType::Tag tag = schema.get_field_entry(*field).field_type().tag();
    auto add = [&](const nlohmann::ordered_json& item) -> std::expected<void, std::string> {
      auto converted = value_of(tag, item);
      if (!converted) return std::unexpected("field \"" + name + "\" " + converted.error());
      document.add_field_value(*field, *std::move(converted));
      return {};
    };
    // An empty list adds nothing. A list inside a list reaches value_of as an item and is refused
    // there.
    if (value.is_array()) {
      for (const nlohmann::ordered_json& item : value) {
        if (auto added = add(item); !added) return std::unexpected(added.error());
      }
    } else if (auto added = add(value); !added) {
      return std::unexpected(added.error());
    }
  }
  return document;
}

}  // namespace lumidex
