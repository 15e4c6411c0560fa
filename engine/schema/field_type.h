// FieldType: the type of a field with its options, a tagged union.
//
//   tag  variant      JSON "type"
//   0    Str          "text"
//   1    U64          "u64"
//   2    I64          "i64"
//   3    F64          "f64"
//   4    Date         "date"
//   5    Facet        "facet"
//   6    Bytes        "bytes"
//   7    JsonObject   "json_object"
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/schema/field_options.h"
#include "engine/schema/index_record_option.h"
#include "engine/schema/text_options.h"

namespace lumidex {

class FieldType {
 public:
  enum class Tag : uint8_t { Str = 0, U64 = 1, I64 = 2, F64 = 3, Date = 4, Facet = 5, Bytes = 6, JsonObject = 7 };

  // The JSON names in tag order.
  static constexpr std::array<std::string_view, 8> JSON_NAMES = {"text", "u64",   "i64",   "f64",
                                                                 "date", "facet", "bytes", "json_object"};

  static FieldType str(TextOptions options) { return FieldType(Tag::Str, std::move(options)); }
  static FieldType u64(NumericOptions options) { return FieldType(Tag::U64, options); }
  static FieldType i64(NumericOptions options) { return FieldType(Tag::I64, options); }
  static FieldType f64(NumericOptions options) { return FieldType(Tag::F64, options); }
  static FieldType date(DateOptions options) { return FieldType(Tag::Date, options); }
  static FieldType facet(FacetOptions options) { return FieldType(Tag::Facet, options); }
  static FieldType bytes(BytesOptions options) { return FieldType(Tag::Bytes, options); }
  static FieldType json_object(JsonObjectOptions options) { return FieldType(Tag::JsonObject, std::move(options)); }

  Tag tag() const { return tag_; }
  std::string_view json_name() const { return JSON_NAMES[static_cast<size_t>(tag_)]; }
  // The tag of a JSON name; absent for any other text.
  static std::optional<Tag> tag_from_json_name(std::string_view name);

  // The options record of the variant; asking for another variant's record is a bug.
  const TextOptions& text_options() const { return std::get<TextOptions>(options_); }
  const NumericOptions& numeric_options() const { return std::get<NumericOptions>(options_); }
  const DateOptions& date_options() const { return std::get<DateOptions>(options_); }
  const FacetOptions& facet_options() const { return std::get<FacetOptions>(options_); }
  const BytesOptions& bytes_options() const { return std::get<BytesOptions>(options_); }
  const JsonObjectOptions& json_object_options() const { return std::get<JsonObjectOptions>(options_); }

  // Text and JSON-object fields: the record of their indexing, absent when
  // not indexed. Facets: always Basic. Numeric, date, bytes: Basic when
  // indexed, else absent.
  std::optional<IndexRecordOption> get_index_record_option() const;
  bool is_indexed() const;
  bool has_fieldnorms() const;
  bool is_stored() const;

  bool operator==(const FieldType&) const = default;

 private:
  using Options = std::variant<TextOptions, NumericOptions, DateOptions, FacetOptions, BytesOptions, JsonObjectOptions>;
  FieldType(Tag tag, Options options) : tag_(tag), options_(std::move(options)) {}

  Tag tag_;
  Options options_;
};

}  // namespace lumidex
