// Binary encoding of documents and values, as kept in the document store.
//
// Multi-byte integers are little-endian; VInt and string are those of
// engine/common (string = VInt byte length, then the bytes).
//
//   document   VInt pair count, then per pair in insertion order:
//              field number u32, then the value
//   value      one type byte, then its payload:
//     0  Str         string (UTF-8)
//     1  U64         8 bytes
//     2  I64         8 bytes, two's complement
//     3  Facet       the encoded facet path as a string
//     4  Bytes       VInt length, then the bytes
//     5  Date        the seconds count, 8 bytes, two's complement
//     6  F64         the order-preserving image of the float (f64_order.h), 8 bytes
//     7  PreTokStr   extended-type byte 0, then the JSON text of the
//                    pre-tokenized string as a string
//     8  JsonObject  the compact JSON text of the object, no length prefix
//
// Note the type bytes differ from the value tags (F64 is tag 4, byte 6).
//
// Decoding errors (I/O errors):
//   end inside a VInt            InvalidData "Reach end of buffer while reading VInt"
//   end inside a fixed width     UnexpectedEof "failed to fill whole buffer"
//   unknown type byte            InvalidData "No field type is associated with code <n>"
//   extended code other than 0   InvalidData "No extened field type is associated with code <n>"
//   bad pre-tokenized JSON       InvalidData "Failed to parse string data as Value::PreTokStr(_)."
//   bad JSON object              InvalidData with the JSON parser's message
//   text that is not UTF-8       InvalidData "stream did not contain valid UTF-8"
// Encoding fails only when a pre-tokenized string cannot be written as JSON:
//   InvalidData "Failed to dump Value::PreTokStr(_) to json."
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/common/binary_serializable.h"
#include "engine/schema/document.h"

namespace lumidex {

// Nesting deeper than this in a stored JSON object is refused as corrupt.
inline constexpr size_t MAX_JSON_NESTING = 128;

template <>
struct BinarySerializable<Value> {
  static IoResult<void> serialize(const Value& value, std::vector<uint8_t>& out);
  static IoResult<Value> deserialize(std::span<const uint8_t>& in);
};

template <>
struct BinarySerializable<FieldValue> {
  static IoResult<void> serialize(const FieldValue& field_value, std::vector<uint8_t>& out);
  static IoResult<FieldValue> deserialize(std::span<const uint8_t>& in);
};

template <>
struct BinarySerializable<Document> {
  static IoResult<void> serialize(const Document& document, std::vector<uint8_t>& out);
  static IoResult<Document> deserialize(std::span<const uint8_t>& in);
};

}  // namespace lumidex
