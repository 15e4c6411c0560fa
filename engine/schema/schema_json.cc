/*
 * Turns a schema into a JSON array and back. Encoding writes one object per entry in field order;
 * decoding checks each element and feeds it to a SchemaBuilder, so array position becomes field
 * number. The decoders return a value or a message, and LUMIDEX_TRY hands the first error up to
 * the caller. They are templates so that the same code reads both the sorted and the ordered
 * nlohmann JSON types. Members are looked up by name, so their order is free and unknown ones are
 * ignored.
 */
#include "engine/schema/schema_json.h"

#include <fmt/core.h>

#include "engine/common/try.h"

namespace lumidex {
namespace {

using ordered_json = nlohmann::ordered_json;

template <typename T>
using Decoded = std::expected<T, std::string>;

// How the decoder names a JSON value it did not expect.
template <typename Json>
std::string describe(const Json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.template get<bool>());
    // The parser stores negative integers as signed and the others as unsigned. Both are read in
    // their own type, so the full range prints, and both are called integers.
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.template get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.template get<uint64_t>());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", value.template get<double>());
    // dump adds the quotes and escapes. The replace handler matters for JSON values built in code,
    // whose strings may hold invalid UTF-8: the default handler would throw here, while describing
    // another error.
    case nlohmann::json::value_t::string:
      return fmt::format(
          "string {}",
          Json(value.template get<std::string>()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    // Left for binary and discarded values, which JSON text cannot produce as a member.
    default: return "value";
  }
}

template <typename Json>
std::string invalid_type(const Json& value, std::string_view expected) {
  // For example, the number 5 in place of an entry gives "invalid type: integer `5`, expected
  // struct FieldEntry".
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

template <size_t N>
std::string unknown_variant(std::string_view found, const std::array<std::string_view, N>& names) {
  // For example, the record "pos" gives "unknown variant `pos`, expected one of `basic`, `freq`,
  // `position`".
  std::string out = fmt::format("unknown variant `{}`, expected one of ", found);
  for (size_t i = 0; i < N; ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

// An optional boolean member; `fallback` when missing.
template <typename Json>
Decoded<bool> get_bool(const Json& object, const char* name, bool fallback) {
  auto it = object.find(name);
  // Only a missing member takes the fallback. An explicit null goes on to the type check and is
  // refused, unlike a null "indexing".
  if (it == object.end()) return fallback;
  if (!it->is_boolean()) return std::unexpected(invalid_type(*it, "a boolean"));
  return it->template get<bool>();
}

template <typename Json>
Decoded<TextFieldIndexing> decode_indexing(const Json& json) {
  if (!json.is_object()) return std::unexpected(invalid_type(json, "struct TextFieldIndexing"));
  // A missing "record" or "tokenizer" leaves the value that a default TextFieldIndexing starts
  // with.
  TextFieldIndexing indexing;
  if (auto it = json.find("record"); it != json.end()) {
    if (!it->is_string()) return std::unexpected(invalid_type(*it, "variant identifier"));
    const auto& name = it->template get_ref<const std::string&>();
    auto record = index_record_option_from_json_name(name);
    if (!record) {
      // Used for the message alone, but it must list the same names that
      // index_record_option_from_json_name accepts.
      static constexpr std::array<std::string_view, 3> NAMES = {"basic", "freq", "position"};
      return std::unexpected(unknown_variant(name, NAMES));
    }
    indexing.set_index_option(*record);
  }
  // Missing fieldnorms mean true for text indexing, whereas the numeric, date and bytes options
  // fall back to false.
  indexing.set_fieldnorms(LUMIDEX_TRY(get_bool(json, "fieldnorms", true)));
  if (auto it = json.find("tokenizer"); it != json.end()) {
    if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string"));
    indexing.set_tokenizer(TokenizerName::from_owned(it->template get<std::string>()));
  }
  return indexing;
}

template <typename Json>
Decoded<std::optional<TextFieldIndexing>> decode_optional_indexing(const Json& object) {
  auto it = object.find("indexing");
  // An explicit null is the absent indexing too.
  if (it == object.end() || it->is_null()) return std::optional<TextFieldIndexing>();
  return LUMIDEX_TRY(decode_indexing(*it));
}

template <typename Json>
Decoded<TextOptions> decode_text_options(const Json& json) {
  if (!json.is_object()) return std::unexpected(invalid_type(json, "struct TextOptions"));
  TextOptions options;
  // LUMIDEX_TRY takes off the error layer, so the condition tests the optional inside: a malformed
  // indexing object returns its message from here, while a missing or null one just skips the
  // setter.
  if (auto indexing = LUMIDEX_TRY(decode_optional_indexing(json))) options.set_indexing_options(*indexing);
  options.set_stored(LUMIDEX_TRY(get_bool(json, "stored", false)));
  options.set_fast(LUMIDEX_TRY(get_bool(json, "fast", false)));
  return options;
}

// Numeric, date and bytes options share their four flags.
template <typename Options, typename Json>
Decoded<Options> decode_flag_options(const Json& json, std::string_view type_name) {
  // The type name serves only this message; the flags are read the same way for each options type.
  if (!json.is_object()) return std::unexpected(invalid_type(json, fmt::format("struct {}", type_name)));
  Options options;
  // The flags are read in this order, so when several are malformed the message is about the first
  // of them.
  options.indexed = LUMIDEX_TRY(get_bool(json, "indexed", false));
  options.fieldnorms = LUMIDEX_TRY(get_bool(json, "fieldnorms", false));
  options.fast = LUMIDEX_TRY(get_bool(json, "fast", false));
  options.stored = LUMIDEX_TRY(get_bool(json, "stored", false));
  return options;
}

template <typename Json>
Decoded<FieldType> decode_field_type(FieldType::Tag tag, const Json& options) {
  using Tag = FieldType::Tag;
  switch (tag) {
    case Tag::Str: return FieldType::str(LUMIDEX_TRY(decode_text_options(options)));
    // The three number types share one options record, so the tag alone keeps them apart.
    case Tag::U64: return FieldType::u64(LUMIDEX_TRY(decode_flag_options<NumericOptions>(options, "NumericOptions")));
    case Tag::I64: return FieldType::i64(LUMIDEX_TRY(decode_flag_options<NumericOptions>(options, "NumericOptions")));
    case Tag::F64: return FieldType::f64(LUMIDEX_TRY(decode_flag_options<NumericOptions>(options, "NumericOptions")));
    case Tag::Date: return FieldType::date(LUMIDEX_TRY(decode_flag_options<DateOptions>(options, "DateOptions")));
    case Tag::Bytes: return FieldType::bytes(LUMIDEX_TRY(decode_flag_options<BytesOptions>(options, "BytesOptions")));
    case Tag::Facet: {
      if (!options.is_object()) return std::unexpected(invalid_type(options, "struct FacetOptions"));
      return FieldType::facet(FacetOptions{.stored = LUMIDEX_TRY(get_bool(options, "stored", false))});
    }
    case Tag::JsonObject: {
      if (!options.is_object()) return std::unexpected(invalid_type(options, "struct JsonObjectOptions"));
      JsonObjectOptions out;
      out.stored = LUMIDEX_TRY(get_bool(options, "stored", false));
      out.indexing = LUMIDEX_TRY(decode_optional_indexing(options));
      return FieldType::json_object(std::move(out));
    }
  }
  // Reached only by a tag outside the enumeration, as each tag returns from its case.
  return std::unexpected(std::string("unknown field type"));
}

template <typename Json>
Decoded<FieldEntry> decode_field_entry(const Json& json) {
  if (!json.is_object()) return std::unexpected(invalid_type(json, "struct FieldEntry"));
  auto name = json.find("name");
  // The checks run in the order name, type, options, so an empty object is reported as missing
  // "name".
  if (name == json.end()) return std::unexpected(missing_field("name"));
  if (!name->is_string()) return std::unexpected(invalid_type(*name, "a string"));
  auto type = json.find("type");
  if (type == json.end()) return std::unexpected(missing_field("type"));
  if (!type->is_string()) return std::unexpected(invalid_type(*type, "variant identifier"));
  const auto& type_name = type->template get_ref<const std::string&>();
  auto tag = FieldType::tag_from_json_name(type_name);
  if (!tag) return std::unexpected(unknown_variant(type_name, FieldType::JSON_NAMES));
  // Decoded after the type, because the tag decides which record the options are read as.
  auto options = json.find("options");
  // The member is required even when it sets nothing: a "u64" entry with {} as its options decodes
  // with all four flags false.
  if (options == json.end()) return std::unexpected(missing_field("options"));
  FieldType field_type = LUMIDEX_TRY(decode_field_type(*tag, *options));
  // The plain constructor is used, not FieldEntry::new_text, so decoding does not run into that
  // function's name assertion, which would stop the process.
  return FieldEntry(name->template get<std::string>(), std::move(field_type));
}

template <typename Json>
Decoded<Schema> decode_schema(const Json& json) {
  if (!json.is_array()) return std::unexpected(invalid_type(json, "a sequence"));
  SchemaBuilder builder;
  // The first bad element ends the decoding and the entries gathered so far are dropped with the
  // builder. A repeated name is kept as a second entry, which preserves the numbers of the fields
  // after it.
  for (const auto& element : json) builder.add_field(LUMIDEX_TRY(decode_field_entry(element)));
  return std::move(builder).build();
}

ordered_json encode_indexing(const TextFieldIndexing& indexing) {
  // ordered_json writes members in the order they are first assigned, so reordering these lines
  // changes the output.
  ordered_json out = ordered_json::object();
  out["record"] = json_name(indexing.index_option());
  out["fieldnorms"] = indexing.fieldnorms();
  out["tokenizer"] = indexing.tokenizer();
  return out;
}

template <typename Options>
ordered_json encode_flag_options(const Options& options) {
  ordered_json out = ordered_json::object();
  out["indexed"] = options.indexed;
  out["fieldnorms"] = options.fieldnorms;
  out["fast"] = options.fast;
  out["stored"] = options.stored;
  return out;
}

ordered_json encode_options(const FieldType& type) {
  using Tag = FieldType::Tag;
  ordered_json out = ordered_json::object();
  switch (type.tag()) {
    case Tag::Str: {
      const TextOptions& options = type.text_options();
      // Absent indexing is left out instead of written as null. The decoder takes a missing member
      // as absent, so the field reads back the same.
      if (options.get_indexing_options()) out["indexing"] = encode_indexing(*options.get_indexing_options());
      out["stored"] = options.is_stored();
      out["fast"] = options.is_fast();
      return out;
    }
    case Tag::U64:
    case Tag::I64:
    case Tag::F64: return encode_flag_options(type.numeric_options());
    case Tag::Date: return encode_flag_options(type.date_options());
    case Tag::Bytes: return encode_flag_options(type.bytes_options());
    case Tag::Facet: out["stored"] = type.facet_options().stored; return out;
    case Tag::JsonObject:
      // Here "stored" comes before "indexing", the reverse of the text options.
      out["stored"] = type.json_object_options().stored;
      if (type.json_object_options().indexing) out["indexing"] = encode_indexing(*type.json_object_options().indexing);
      return out;
  }
  return out;
}

}  // namespace

// Defaults are written out too, so the result does not depend on the decoder's fallbacks; only
// absent indexing is omitted.
nlohmann::ordered_json schema_to_json(const Schema& schema) {
  ordered_json out = ordered_json::array();
  for (const FieldEntry& entry : schema.field_entries()) {
    ordered_json field = ordered_json::object();
    field["name"] = entry.name();
    field["type"] = entry.field_type().json_name();
    field["options"] = encode_options(entry.field_type());
    out.push_back(std::move(field));
  }
  return out;
}

// The decoder template is local to this source file, so each JSON type gets its own public
// overload.
std::expected<Schema, std::string> schema_from_json(const nlohmann::json& json) { return decode_schema(json); }

std::expected<Schema, std::string> schema_from_json(const nlohmann::ordered_json& json) { return decode_schema(json); }

std::expected<Schema, std::string> schema_from_json_text(std::string_view text) {
  // The non-throwing parse gives a discarded value on a syntax error; the
  // throwing one is only used to recover the parser's message.
  nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) {
    // The text is parsed again, so a failure costs two passes and a valid text one. The base
    // exception class is caught because not each failure is a syntax error: a number too large for
    // a double, such as 1e999, raises out_of_range.
    try {
      nlohmann::json unused = nlohmann::json::parse(text);
      (void)unused;
    } catch (const nlohmann::json::exception& error) {
      return std::unexpected(std::string(error.what()));
    }
    // Stands in for the message should the second parse not throw.
    return std::unexpected(std::string("invalid JSON"));
  }
  // This JSON type sorts object members by key, which does no harm as they are found by name; the
  // array keeps its order, and with it the field numbers.
  return decode_schema(json);
}

}  // namespace lumidex
