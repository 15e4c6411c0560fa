/*
 * Turns documents, field/value pairs and single values into bytes and back. A document handles its
 * pairs one by one, a pair handles its field number and hands the value on, and the value's type
 * byte selects the payload format. Writers append to the caller's buffer; readers take bytes from
 * the front of a span passed by reference, so each step begins where the previous one ended. The
 * first error goes straight up to the caller, and a failed write can leave part of a document in
 * the buffer.
 */
#include "engine/schema/document_binary.h"

#include <fmt/core.h>

#include <string>
#include <string_view>

#include "engine/common/try.h"
#include "engine/common/utf8.h"
#include "engine/schema/f64_order.h"

namespace lumidex {
namespace {

// These numbers are part of the stored bytes: renumbering one would make existing data decode as
// another type or fail. EXT_CODE is followed by a second byte that names the extended type.
enum TypeByte : uint8_t {
  TEXT_CODE = 0,
  U64_CODE = 1,
  I64_CODE = 2,
  HIERARCHICAL_FACET_CODE = 3,
  BYTES_CODE = 4,
  DATE_CODE = 5,
  F64_CODE = 6,
  EXT_CODE = 7,
  JSON_OBJ_CODE = 8,
};
constexpr uint8_t TOK_STR_CODE = 0;  // extended type: pre-tokenized text

// The length counts bytes, not characters. In a VInt the high bit marks the last byte, so "ab" is
// written as 0x82, 'a', 'b'.
void put_string(std::string_view text, std::vector<uint8_t>& out) {
  VInt::serialize_into_vec(text.size(), out);
  out.insert(out.end(), text.begin(), text.end());
}

// Used for text and facets. The length prefix says nothing about the content, so the bytes are
// checked once they are read: 0xC3 0x28 fails, since 0xC3 needs a continuation byte after it.
IoResult<std::string> get_utf8_string(std::span<const uint8_t>& in) {
  std::string text = LUMIDEX_TRY(BinarySerializable<std::string>::deserialize(in));
  if (!is_valid_utf8(text)) return std::unexpected(IoError::invalid_data("stream did not contain valid UTF-8"));
  return text;
}

// The length of the JSON object at the front of `in` (after any leading
// whitespace), found without recursion and bounded in depth; the parser then
// reads exactly those bytes. Strings are skipped with their escapes so that
// braces inside them do not count.
IoResult<size_t> json_object_extent(std::span<const uint8_t> in) {
  size_t pos = 0;
  while (pos < in.size() && (in[pos] == ' ' || in[pos] == '\t' || in[pos] == '\n' || in[pos] == '\r')) ++pos;
  if (pos >= in.size()) return std::unexpected(IoError::invalid_data("EOF while parsing a value"));
  if (in[pos] != '{') return std::unexpected(IoError::invalid_data("invalid type: expected a JSON object"));
  // The byte at pos is '{', so the first pass raises the depth to 1 and the decrement below cannot
  // wrap around zero.
  size_t depth = 0;
  bool in_string = false;
  for (; pos < in.size(); ++pos) {
    const uint8_t c = in[pos];
    if (in_string) {
      if (c == '\\') {
        ++pos;  // the escaped byte cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      // The outer object counts as level 1, so 128 levels pass and the 129th is refused.
      if (++depth > MAX_JSON_NESTING) return std::unexpected(IoError::invalid_data("recursion limit exceeded"));
    } else if (c == '}' || c == ']') {
      // Bracket kinds are not matched here: "{]" gives an extent of 2 and is left for the parser
      // to reject. The result is a byte count that includes leading whitespace.
      if (--depth == 0) return pos + 1;
    }
  }
  return std::unexpected(IoError::invalid_data("EOF while parsing an object"));
}

// The object has no length prefix and further pairs may follow it, so its end must be found first:
// the parser treats bytes after a complete value as an error. The span moves on only once the
// object has parsed.
IoResult<nlohmann::ordered_json> get_json_object(std::span<const uint8_t>& in) {
  const size_t length = LUMIDEX_TRY(json_object_extent(in));
  std::string_view text(reinterpret_cast<const char*>(in.data()), length);
  nlohmann::ordered_json object = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (object.is_discarded() || !object.is_object()) {
    // Parse again, throwing, only to get the parser's message.
    try {
      nlohmann::ordered_json unused = nlohmann::ordered_json::parse(text);
      (void)unused;
    } catch (const nlohmann::json::exception& error) {
      return std::unexpected(IoError::invalid_data(error.what()));
    }
    return std::unexpected(IoError::invalid_data("invalid type: expected a JSON object"));
  }
  in = in.subspan(length);
  return object;
}

}  // namespace

IoResult<void> BinarySerializable<Value>::serialize(const Value& value, std::vector<uint8_t>& out) {
  switch (value.tag()) {
    case Value::Tag::Str:
      out.push_back(TEXT_CODE);
      put_string(*value.as_text(), out);
      return {};
    case Value::Tag::PreTokStr: {
      // The JSON is built before any byte of the value is appended. The dump throws when a string
      // is not valid UTF-8, for example the single byte 0xFF.
      std::string json;
      try {
        json = pre_tokenized_to_json(*value.as_pre_tokenized_text()).dump();
      } catch (const nlohmann::json::exception&) {
        return std::unexpected(IoError::invalid_data("Failed to dump Value::PreTokStr(_) to json."));
      }
      out.push_back(EXT_CODE);
      out.push_back(TOK_STR_CODE);
      put_string(json, out);
      return {};
    }
    case Value::Tag::U64:
      out.push_back(U64_CODE);
      binary::put_le(out, *value.as_u64());
      return {};
    case Value::Tag::I64:
      out.push_back(I64_CODE);
      binary::put_le(out, *value.as_i64());
      return {};
    case Value::Tag::F64:
      out.push_back(F64_CODE);
      // 1.0 has the bits 0x3FF0000000000000, its image is 0xBFF0000000000000, and the lowest byte
      // goes out first.
      binary::put_le(out, f64_to_u64(*value.as_f64()));
      return {};
    case Value::Tag::Date:
      out.push_back(DATE_CODE);
      binary::put_le(out, value.as_date()->timestamp_secs);
      return {};
    case Value::Tag::Facet:
      out.push_back(HIERARCHICAL_FACET_CODE);
      put_string(value.as_facet()->encoded_str(), out);
      return {};
    case Value::Tag::Bytes: {
      const std::vector<uint8_t>& bytes = *value.as_bytes();
      out.push_back(BYTES_CODE);
      VInt::serialize_into_vec(bytes.size(), out);
      out.insert(out.end(), bytes.begin(), bytes.end());
      return {};
    }
    case Value::Tag::JsonObject: {
      std::string json;
      try {
        json = value.as_json()->dump();
      } catch (const nlohmann::json::exception& error) {
        return std::unexpected(IoError::invalid_data(error.what()));
      }
      out.push_back(JSON_OBJ_CODE);
      // The reader finds the end by counting brackets, so no length is written.
      out.insert(out.end(), json.begin(), json.end());
      return {};
    }
  }
  return {};
}

IoResult<Value> BinarySerializable<Value>::deserialize(std::span<const uint8_t>& in) {
  const uint8_t type_code = LUMIDEX_TRY(binary::get_le<uint8_t>(in));
  switch (type_code) {
    case TEXT_CODE: return Value::str(LUMIDEX_TRY(get_utf8_string(in)));
    case U64_CODE: return Value::u64(LUMIDEX_TRY(binary::get_le<uint64_t>(in)));
    case I64_CODE: return Value::i64(LUMIDEX_TRY(binary::get_le<int64_t>(in)));
    case HIERARCHICAL_FACET_CODE: return Value::facet(Facet::from_encoded(LUMIDEX_TRY(get_utf8_string(in))));
    case BYTES_CODE: {
      const uint64_t length = LUMIDEX_TRY(VInt::deserialize(in));
      // A length greater than the rest of the input fails here, before the copy is made.
      auto bytes = LUMIDEX_TRY(binary::get_bytes(in, length));
      return Value::bytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    case DATE_CODE: return Value::date(DateTime{LUMIDEX_TRY(binary::get_le<int64_t>(in))});
    case F64_CODE: return Value::f64(u64_to_f64(LUMIDEX_TRY(binary::get_le<uint64_t>(in))));
    case EXT_CODE: {
      const uint8_t ext_code = LUMIDEX_TRY(binary::get_le<uint8_t>(in));
      if (ext_code != TOK_STR_CODE) {
        return std::unexpected(
            IoError::invalid_data(fmt::format("No extened field type is associated with code {}", ext_code)));
      }
      std::string json = LUMIDEX_TRY(BinarySerializable<std::string>::deserialize(in));
      auto value = pre_tokenized_from_json_text(json);
      if (!value) {
        return std::unexpected(IoError::invalid_data("Failed to parse string data as Value::PreTokStr(_)."));
      }
      return Value::pre_tok_str(std::move(*value));
    }
    case JSON_OBJ_CODE: return Value::json_object(LUMIDEX_TRY(get_json_object(in)));
    default:
      return std::unexpected(IoError::invalid_data(fmt::format("No field type is associated with code {}", type_code)));
  }
}

IoResult<void> BinarySerializable<FieldValue>::serialize(const FieldValue& field_value, std::vector<uint8_t>& out) {
  binary::put_le(out, field_value.field.field_id());
  return BinarySerializable<Value>::serialize(field_value.value, out);
}

IoResult<FieldValue> BinarySerializable<FieldValue>::deserialize(std::span<const uint8_t>& in) {
  // The number is taken as stored; no schema is consulted here.
  const uint32_t field_id = LUMIDEX_TRY(binary::get_le<uint32_t>(in));
  Value value = LUMIDEX_TRY(BinarySerializable<Value>::deserialize(in));
  return FieldValue{Field::from_field_id(field_id), std::move(value)};
}

IoResult<void> BinarySerializable<Document>::serialize(const Document& document, std::vector<uint8_t>& out) {
  // An empty document is the single byte 0x80.
  VInt::serialize_into_vec(document.len(), out);
  for (const FieldValue& field_value : document.field_values()) {
    // A failure returns at once, with the count and the earlier pairs already in the buffer.
    LUMIDEX_TRY_VOID(BinarySerializable<FieldValue>::serialize(field_value, out));
  }
  return {};
}

// Bytes after the last pair stay in the span. Repeated fields are kept as separate pairs.
IoResult<Document> BinarySerializable<Document>::deserialize(std::span<const uint8_t>& in) {
  const uint64_t count = LUMIDEX_TRY(VInt::deserialize(in));
  Document document;
  // No allocation from the count itself: each pair takes 5 bytes at least, and
  // a count larger than the input allows fails at the first missing pair.
  for (uint64_t i = 0; i < count; ++i) {
    FieldValue field_value = LUMIDEX_TRY(BinarySerializable<FieldValue>::deserialize(in));
    document.add_field_value(field_value.field, std::move(field_value.value));
  }
  return document;
}

}  // namespace lumidex
