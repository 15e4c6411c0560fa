/*
 * Tests the document encoding through three helpers: one builds a one-pair document, one encodes,
 * and one decodes and can report how many bytes were left unread. Hand-written byte tables fix the
 * format in both directions, round trips cover pair order and float bits, and the remaining tests
 * use corrupt, cut or unencodable data and check that it is refused. In the tables, 0x81, 3, 0, 0,
 * 0 stands for one pair with field number 3, low byte first.
 */
#include "engine/schema/document_binary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumidex {
namespace {

using Bytes = std::vector<uint8_t>;

// A non-fatal EXPECT is used because the fatal ASSERT macros work only in functions that return
// void.
Bytes encode(const Document& document) {
  Bytes out;
  auto result = BinarySerializable<Document>::serialize(document, out);
  EXPECT_TRUE(result.has_value());
  return out;
}

// The count of unread bytes is stored whether or not decoding succeeded.
IoResult<Document> decode(const Bytes& bytes, size_t* left = nullptr) {
  std::span<const uint8_t> in(bytes);
  auto result = BinarySerializable<Document>::deserialize(in);
  if (left) *left = in.size();
  return result;
}

Document single(uint32_t field, Value value) {
  Document document;
  document.add_field_value(Field::from_field_id(field), std::move(value));
  return document;
}

TEST(DocumentBinary, EncodingsAreByteExact) {
  PreTokenizedString pre{"ab", {}};
  Token token;
  token.offset_from = 0;
  token.offset_to = 2;
  token.position = 0;
  token.text = "ab";
  pre.tokens.push_back(token);
  // The token's position_length is not set above, so the 1 here is its default.
  const std::string pre_json =
      R"({"text":"ab","tokens":[{"offset_from":0,"offset_to":2,"position":0,"text":"ab","position_length":1}]})";
  struct Case {
    const char* name;
    Document document;
    Bytes bytes;
  };
  Bytes pre_bytes = {0x81, 0, 0, 0, 0, 7, 0, static_cast<uint8_t>(0x80 | pre_json.size())};
  // The length byte in pre_bytes holds only seven bits, with 0x80 marking it as the last; a longer
  // text would need a second VInt byte.
  ASSERT_LT(pre_json.size(), 128u);
  pre_bytes.insert(pre_bytes.end(), pre_json.begin(), pre_json.end());
  // Both inner pairs start with a string, so the list becomes an object, while {true, nullptr}
  // becomes an array. Key b before a shows that insertion order, not key order, is written.
  nlohmann::ordered_json object = {{"b", 1}, {"a", {true, nullptr}}};
  // No length follows type byte 8; the JSON text starts at once.
  Bytes json_bytes = {0x81, 2, 0, 0, 0, 8};
  for (char c : std::string(R"({"b":1,"a":[true,null]})")) json_bytes.push_back(static_cast<uint8_t>(c));
  // The facet is built from a pointer and a length because a plain C string would stop at the zero
  // byte inside it.
  const Case cases[] = {
      {"empty", Document(), {0x80}},
      {"text", single(3, Value::str("ab")), {0x81, 3, 0, 0, 0, 0, 0x82, 'a', 'b'}},
      {"u64", single(1, Value::u64(0x0102030405060708)), {0x81, 1, 0, 0, 0, 1, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"i64", single(1, Value::i64(-2)), {0x81, 1, 0, 0, 0, 2, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"facet",
       single(0, Value::facet(Facet::from_encoded(std::string("a\0b", 3)))),
       {0x81, 0, 0, 0, 0, 3, 0x83, 'a', 0, 'b'}},
      {"bytes", single(0, Value::bytes({1, 2, 255})), {0x81, 0, 0, 0, 0, 4, 0x83, 1, 2, 255}},
      {"date", single(0, Value::date({-1})), {0x81, 0, 0, 0, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      // 1.0 is 0x3FF0000000000000; its image sets the sign bit.
      {"f64", single(0, Value::f64(1.0)), {0x81, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF}},
      {"pre-tokenized", single(0, Value::pre_tok_str(pre)), pre_bytes},
      {"json object", single(2, Value::json_object(object)), json_bytes},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.document), c.bytes) << c.name;
    // Starts away from zero, so the check below also proves that decode stored a count.
    size_t left = 99;
    auto decoded = decode(c.bytes, &left);
    ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error().message;
    EXPECT_EQ(*decoded, c.document) << c.name;
    EXPECT_EQ(left, 0u) << c.name;
  }
}

TEST(DocumentBinary, SeveralPairsKeepInsertionOrderAndTheRestOfTheInput) {
  Document document;
  document.add_text(Field::from_field_id(4), "z");
  // The string holds brackets and an escaped quote. If they were counted, its first brace would
  // end the object too early.
  document.add_field_value(Field::from_field_id(0), Value::json_object({{"k", "}{\"]"}}));
  document.add_text(Field::from_field_id(4), "y");
  document.add_field_value(Field::from_field_id(1), Value::f64(-0.0));
  Bytes bytes = encode(document);
  bytes.push_back(0xAB);  // what follows the document is left alone
  size_t left = 0;
  auto decoded = decode(bytes, &left);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(*decoded, document);
  // -0.0 compares equal to 0.0, so the equality check above would miss a lost sign.
  EXPECT_TRUE(std::signbit(*decoded->field_values()[3].value.as_f64()));
  EXPECT_EQ(left, 1u);
}

TEST(DocumentBinary, FloatsKeepTheirBitPatterns) {
  for (double value : {0.0, -0.0, 1.5, -1.5, std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::lowest()}) {
    auto decoded = decode(encode(single(0, Value::f64(value))));
    ASSERT_TRUE(decoded.has_value());
    // Bits are compared because a NaN is not equal to itself, while the two zeros are equal.
    EXPECT_EQ(std::bit_cast<uint64_t>(*decoded->field_values()[0].value.as_f64()), std::bit_cast<uint64_t>(value));
  }
}

TEST(DocumentBinary, CorruptInputGivesErrors) {
  struct Case {
    const char* name;
    Bytes bytes;
    IoErrorKind kind;
    std::string message;
  };
  // The rows cut or spoil the input at successive decoding steps. In a VInt a clear high bit means
  // that more bytes follow, so a final 0x01 or 0x02 is a cut number. The huge length and the huge
  // count must fail for lack of input. The text "{}" is valid JSON but is not accepted as a
  // pre-tokenized string.
  const Case cases[] = {
      {"no input", {}, IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
      {"count cut", {0x01}, IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
      {"field cut", {0x81, 3, 0, 0}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"no type byte", {0x81, 3, 0, 0, 0}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"type 9", {0x81, 3, 0, 0, 0, 9}, IoErrorKind::InvalidData, "No field type is associated with code 9"},
      {"type 255", {0x81, 3, 0, 0, 0, 255}, IoErrorKind::InvalidData, "No field type is associated with code 255"},
      {"text length cut",
       {0x81, 3, 0, 0, 0, 0, 0x02},
       IoErrorKind::InvalidData,
       "Reach end of buffer while reading VInt"},
      {"text cut", {0x81, 3, 0, 0, 0, 0, 0x83, 'a'}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"huge text length",
       {0x81, 3, 0, 0, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x80, 'a'},
       IoErrorKind::UnexpectedEof,
       "failed to fill whole buffer"},
      {"text not utf-8",
       {0x81, 3, 0, 0, 0, 0, 0x82, 0xC3, 0x28},
       IoErrorKind::InvalidData,
       "stream did not contain valid UTF-8"},
      {"u64 cut", {0x81, 3, 0, 0, 0, 1, 1, 2, 3}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"f64 cut", {0x81, 3, 0, 0, 0, 6}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"bytes cut", {0x81, 3, 0, 0, 0, 4, 0x85, 1}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"extended code missing", {0x81, 3, 0, 0, 0, 7}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"extended code 1",
       {0x81, 3, 0, 0, 0, 7, 1},
       IoErrorKind::InvalidData,
       "No extened field type is associated with code 1"},
      {"pre-tokenized not json",
       {0x81, 3, 0, 0, 0, 7, 0, 0x82, '{', '}'},
       IoErrorKind::InvalidData,
       "Failed to parse string data as Value::PreTokStr(_)."},
      {"json object cut",
       {0x81, 3, 0, 0, 0, 8, '{', '"', 'a', '"', ':'},
       IoErrorKind::InvalidData,
       "EOF while parsing an object"},
      {"json not an object",
       {0x81, 3, 0, 0, 0, 8, '[', ']'},
       IoErrorKind::InvalidData,
       "invalid type: expected a JSON object"},
      {"huge count",
       {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81},
       IoErrorKind::UnexpectedEof,
       "failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    auto decoded = decode(c.bytes);
    ASSERT_FALSE(decoded.has_value()) << c.name;
    EXPECT_EQ(decoded.error().kind, c.kind) << c.name;
    EXPECT_EQ(decoded.error().message, c.message) << c.name;
  }
}

TEST(DocumentBinary, BadJsonObjectReportsTheParserMessage) {
  Bytes bytes = {0x81, 3, 0, 0, 0, 8};
  // The braces balance, so the extent scan accepts this text and the error comes from the parser.
  for (char c : std::string(R"({"a":tru})")) bytes.push_back(static_cast<uint8_t>(c));
  auto decoded = decode(bytes);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().kind, IoErrorKind::InvalidData);
  // Only a fragment is compared, as the full wording belongs to the JSON library.
  EXPECT_NE(decoded.error().message.find("parse error"), std::string::npos) << decoded.error().message;
}

TEST(DocumentBinary, DeepJsonNestingIsRefusedWithoutRecursion) {
  Bytes bytes = {0x81, 3, 0, 0, 0, 8};
  // The outer brace is level 1, so the 128th '[' is level 129 and ends the scan; the parser is not
  // reached.
  std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  bytes.insert(bytes.end(), deep.begin(), deep.end());
  auto decoded = decode(bytes);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().message, "recursion limit exceeded");
}

TEST(DocumentBinary, TruncationAtEveryLengthFails) {
  Document document;
  document.add_text(Field::from_field_id(0), "name.txt");
  document.add_field_value(Field::from_field_id(1), Value::u64(42));
  document.add_field_value(Field::from_field_id(2), Value::json_object({{"a", {1, 2}}}));
  document.add_field_value(Field::from_field_id(3), Value::pre_tok_str({"x", {}}));
  const Bytes bytes = encode(document);
  // The leading count promises four pairs, so a shorter prefix runs out inside one of them; n = 0
  // already fails at the count.
  for (size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(decode(Bytes(bytes.begin(), bytes.begin() + n)).has_value()) << n;
  }
  // The whole encoding decodes, so the failures above come from the cut alone.
  EXPECT_TRUE(decode(bytes).has_value());
}

TEST(DocumentBinary, PreTokenizedTextThatCannotBeWrittenIsAnError) {
  Bytes out;
  // 0xFF occurs nowhere in valid UTF-8, so writing the JSON throws and the serializer turns that
  // into its own message.
  auto result = BinarySerializable<Document>::serialize(single(0, Value::pre_tok_str({"\xFF", {}})), out);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Failed to dump Value::PreTokStr(_) to json.");
}

}  // namespace
}  // namespace lumidex
