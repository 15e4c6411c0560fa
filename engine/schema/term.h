// Term: the key under which postings are recorded.
//
//   offset  width  content
//   0       4      field number, u32 big-endian
//   4       1      type code (below)
//   5       rest   value bytes
//
//   Type   code  value bytes
//   Str    's'   the UTF-8 text (one token's text)
//   U64    'u'   8 bytes big-endian
//   I64    'i'   8 bytes
//   F64    'f'   the order-preserving image of the float (f64_order.h), big-endian
//   Date   'd'   the seconds count with its sign bit flipped, 8 bytes big-endian
//   Facet  'h'   encoded facet path
//   Bytes  'b'   the bytes
//   Json   'j'   path and typed value
//
// With the field number big-endian and first, byte order sorts terms by
// field, then type code, then value bytes.
#pragma once

#include <compare>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/field.h"
#include "engine/schema/field_type.h"

namespace lumidex {

enum class Type : uint8_t {
  Str = 's',
  U64 = 'u',
  I64 = 'i',
  F64 = 'f',
  Date = 'd',
  Facet = 'h',
  Bytes = 'b',
  Json = 'j',
};

// The term type of a field type (same order as the field type tags).
Type type_of(FieldType::Tag tag);
// The type of a code byte; absent for other bytes.
std::optional<Type> type_from_code(uint8_t code);

class Term {
 public:
  static constexpr size_t VALUE_OFFSET = 5;

  // Field and type with empty value bytes: the reusable buffer of the indexer.
  static Term with_type_and_field(Type typ, Field field);
  static Term from_field_text(Field field, std::string_view text);
  static Term from_field_u64(Field field, uint64_t value);
  static Term from_field_date(Field field, int64_t timestamp_secs);
  static Term from_field_f64(Field field, double value);

  // Rewrites the first five bytes; the value bytes stay.
  void set_field_and_type(Field field, Type typ);
  // Cuts the term back to its field and type.
  void clear_value_bytes() { data_.resize(VALUE_OFFSET); }
  void append_bytes(std::span<const uint8_t> bytes) { append_raw(bytes.data(), bytes.size()); }
  void append_text(std::string_view text) { append_raw(text.data(), text.size()); }
  // Replace the value bytes.
  void set_text(std::string_view text);
  void set_u64(uint64_t value);
  void set_date(int64_t timestamp_secs);
  void set_f64(double value);

  Field field() const;
  uint8_t type_code() const { return data_[4]; }
  std::optional<Type> typ() const { return type_from_code(type_code()); }
  std::span<const uint8_t> value_bytes() const { return std::span(data_).subspan(VALUE_OFFSET); }
  std::span<const uint8_t> as_slice() const { return data_; }

  std::strong_ordering operator<=>(const Term& other) const { return data_ <=> other.data_; }
  bool operator==(const Term&) const = default;
  // Term(field=1, type=Str, "abc")
  std::string debug() const;

 private:
  Term() : data_(VALUE_OFFSET, 0) {}
  void set_fixed_value(uint64_t value);
  // resize + memcpy rather than vector::insert, which g++ 12 at -O3 wrongly
  // reports as out of bounds on a five-byte vector.
  void append_raw(const void* bytes, size_t length) {
    if (length == 0) return;
    const size_t old_size = data_.size();
    data_.resize(old_size + length);
    std::memcpy(data_.data() + old_size, bytes, length);
  }

  // Never shorter than five bytes.
  std::vector<uint8_t> data_;
};

}  // namespace lumidex
