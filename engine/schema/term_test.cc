/*
 * Fixes the byte layout of terms and the ordering that follows from it. Expected bytes are spelled
 * out in full, since terms are compared byte by byte and a changed layout would change their
 * order. Further tests cover reading a term back, reusing one as a buffer, and the mapping between
 * field types and code bytes.
 */
#include "engine/schema/term.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/schema/f64_order.h"

namespace lumidex {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the span into a vector, because spans have no equality operator.
Bytes bytes_of(const Term& term) { return Bytes(term.as_slice().begin(), term.as_slice().end()); }

TEST(Term, LayoutsAreByteExact) {
  struct Case {
    const char* name;
    Term term;
    Bytes bytes;
  };
  // The float rows show both halves of the mapping. 1.0 has the bits 0x3FF0000000000000 and only
  // gains the sign bit, giving 0xBFF0000000000000. -0.0 is the sign bit alone and has all its bits
  // inverted, giving 0x7FFFFFFFFFFFFFFF, just below the image of +0.0.
  const Case cases[] = {
      {"text", Term::from_field_text(Field::from_field_id(1), "abc"), {0, 0, 0, 1, 's', 'a', 'b', 'c'}},
      {"big-endian field", Term::from_field_text(Field::from_field_id(0x01020304), ""), {1, 2, 3, 4, 's'}},
      {"u64",
       Term::from_field_u64(Field::from_field_id(2), 0x0102030405060708),
       {0, 0, 0, 2, 'u', 1, 2, 3, 4, 5, 6, 7, 8}},
      {"date 0", Term::from_field_date(Field::from_field_id(0), 0), {0, 0, 0, 0, 'd', 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"date -1",
       Term::from_field_date(Field::from_field_id(0), -1),
       {0, 0, 0, 0, 'd', 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"f64 1.0", Term::from_field_f64(Field::from_field_id(0), 1.0), {0, 0, 0, 0, 'f', 0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"f64 -0.0",
       Term::from_field_f64(Field::from_field_id(0), -0.0),
       {0, 0, 0, 0, 'f', 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"f64 +0.0", Term::from_field_f64(Field::from_field_id(0), 0.0), {0, 0, 0, 0, 'f', 0x80, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(bytes_of(c.term), c.bytes) << c.name;
}

TEST(Term, ReaderAccessors) {
  Term term = Term::from_field_text(Field::from_field_id(7), "xyz");
  EXPECT_EQ(term.field(), Field::from_field_id(7));
  EXPECT_EQ(term.typ(), Type::Str);
  EXPECT_EQ(Bytes(term.value_bytes().begin(), term.value_bytes().end()), (Bytes{'x', 'y', 'z'}));
  EXPECT_EQ(term.debug(), "Term(field=7, type=Str, \"xyz\")");
}

// Shorter text after longer text must leave no remains of the first token behind.
TEST(Term, ReusedBufferAndSettersReplaceTheValueBytes) {
  Term term = Term::with_type_and_field(Type::Str, Field::from_field_id(3));
  term.append_text("a long token");
  term.clear_value_bytes();
  term.append_text("b");
  EXPECT_EQ(bytes_of(term), (Bytes{0, 0, 0, 3, 's', 'b'}));
  term.set_u64(1);
  // The code is still 's': set_u64 replaces the value bytes only.
  EXPECT_EQ(bytes_of(term), (Bytes{0, 0, 0, 3, 's', 0, 0, 0, 0, 0, 0, 0, 1}));
  term.set_field_and_type(Field::from_field_id(4), Type::U64);
  // The reverse case: field and type change while the eight value bytes stay.
  EXPECT_EQ(bytes_of(term), (Bytes{0, 0, 0, 4, 'u', 0, 0, 0, 0, 0, 0, 0, 1}));
}

// The field number outranks the value, so "abd" in field 1 sorts before the empty text in field 2.
// Field 256 tests the byte order: its bytes are 0, 0, 1, 0, whereas with the low byte first it
// would sort before field 2.
TEST(Term, ByteOrderSortsByFieldThenValue) {
  Term a = Term::from_field_text(Field::from_field_id(1), "abc");
  Term b = Term::from_field_text(Field::from_field_id(1), "abd");
  Term c = Term::from_field_text(Field::from_field_id(2), "");
  Term d = Term::from_field_text(Field::from_field_id(256), "a");
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(c, d);
}

TEST(Term, FloatAndDateImagesPreserveOrder) {
  // Listed in ascending order, so checking neighbours is enough to prove the whole order.
  const double floats[] = {-std::numeric_limits<double>::infinity(), -1e300, -1.5, -0.0, 0.0, 1e-300, 2.0,
                           std::numeric_limits<double>::infinity()};
  for (size_t i = 0; i + 1 < std::size(floats); ++i) {
    EXPECT_LT(Term::from_field_f64(Field(), floats[i]), Term::from_field_f64(Field(), floats[i + 1])) << i;
    // Compares bits because -0.0 == 0.0 as doubles, which would hide a lost sign.
    EXPECT_EQ(std::bit_cast<uint64_t>(u64_to_f64(f64_to_u64(floats[i]))), std::bit_cast<uint64_t>(floats[i]));
  }
  EXPECT_EQ(f64_to_u64(-0.0), 0x7FFFFFFFFFFFFFFFULL);
  EXPECT_EQ(f64_to_u64(0.0), 0x8000000000000000ULL);
  // The extremes map to 0 and to all ones, the two ends of the unsigned range.
  const int64_t dates[] = {std::numeric_limits<int64_t>::min(), -1, 0, 1, std::numeric_limits<int64_t>::max()};
  for (size_t i = 0; i + 1 < std::size(dates); ++i) {
    EXPECT_LT(Term::from_field_date(Field(), dates[i]), Term::from_field_date(Field(), dates[i + 1])) << i;
  }
}

TEST(Term, TypeCodesFollowTheFieldTypes) {
  const std::pair<FieldType::Tag, char> expected[] = {{FieldType::Tag::Str, 's'},   {FieldType::Tag::U64, 'u'},
                                                      {FieldType::Tag::I64, 'i'},   {FieldType::Tag::F64, 'f'},
                                                      {FieldType::Tag::Date, 'd'},  {FieldType::Tag::Facet, 'h'},
                                                      {FieldType::Tag::Bytes, 'b'}, {FieldType::Tag::JsonObject, 'j'}};
  // Checks both directions, so a code missing from type_from_code is caught as well as a wrong one
  // in type_of.
  for (auto [tag, code] : expected) {
    EXPECT_EQ(static_cast<char>(type_of(tag)), code);
    EXPECT_EQ(type_from_code(static_cast<uint8_t>(code)), type_of(tag));
  }
  EXPECT_EQ(type_from_code('x'), std::nullopt);
}

}  // namespace
}  // namespace lumidex
