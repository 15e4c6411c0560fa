/*
 * Builds and reads terms as one byte string: field number, type code, then value. The factories
 * write the five-byte head first and then fill in the value through the setters or append_text.
 * Numeric values go through set_fixed_value as eight big-endian bytes, so that comparing bytes
 * compares values. The value setters leave the type code alone, so the caller must keep the two in
 * step.
 */
#include "engine/schema/term.h"

#include <fmt/core.h>

#include "engine/common/diagnostic.h"
#include "engine/schema/f64_order.h"

namespace lumidex {

Type type_of(FieldType::Tag tag) {
  switch (tag) {
    case FieldType::Tag::Str: return Type::Str;
    case FieldType::Tag::U64: return Type::U64;
    case FieldType::Tag::I64: return Type::I64;
    case FieldType::Tag::F64: return Type::F64;
    case FieldType::Tag::Date: return Type::Date;
    case FieldType::Tag::Facet: return Type::Facet;
    case FieldType::Tag::Bytes: return Type::Bytes;
    case FieldType::Tag::JsonObject: return Type::Json;
  }
  // Reached only if the tag holds none of the listed values. With no default case, compilers can
  // warn when a new tag is not handled above.
  return Type::Str;
}

std::optional<Type> type_from_code(uint8_t code) {
  switch (code) {
    case 's':
    case 'u':
    case 'i':
    case 'f':
    case 'd':
    case 'h':
    case 'b':
    // The enumerators are the code bytes themselves, so the cast is enough once the byte is known
    // to be listed.
    case 'j': return static_cast<Type>(code);
    default: return std::nullopt;
  }
}

// A new term starts as five zero bytes, which are overwritten here; the value stays empty.
Term Term::with_type_and_field(Type typ, Field field) {
  Term term;
  term.set_field_and_type(field, typ);
  return term;
}

Term Term::from_field_text(Field field, std::string_view text) {
  Term term = with_type_and_field(Type::Str, field);
  term.append_text(text);
  return term;
}

Term Term::from_field_u64(Field field, uint64_t value) {
  Term term = with_type_and_field(Type::U64, field);
  term.set_u64(value);
  return term;
}

Term Term::from_field_date(Field field, int64_t timestamp_secs) {
  Term term = with_type_and_field(Type::Date, field);
  term.set_date(timestamp_secs);
  return term;
}

Term Term::from_field_f64(Field field, double value) {
  Term term = with_type_and_field(Type::F64, field);
  term.set_f64(value);
  return term;
}

void Term::set_field_and_type(Field field, Type typ) {
  const uint32_t id = field.field_id();
  data_[0] = static_cast<uint8_t>(id >> 24);
  data_[1] = static_cast<uint8_t>(id >> 16);
  data_[2] = static_cast<uint8_t>(id >> 8);
  data_[3] = static_cast<uint8_t>(id);
  data_[4] = static_cast<uint8_t>(typ);
}

void Term::set_text(std::string_view text) {
  clear_value_bytes();
  append_text(text);
}

void Term::set_fixed_value(uint64_t value) {
  clear_value_bytes();
  // Pushes the highest byte first: 0x0102030405060708 is stored as 1, 2, 3 and so on up to 8.
  for (int shift = 56; shift >= 0; shift -= 8) data_.push_back(static_cast<uint8_t>(value >> shift));
}

void Term::set_u64(uint64_t value) { set_fixed_value(value); }

// For example, -1 becomes 0x7FFFFFFFFFFFFFFF and 0 becomes 0x8000000000000000, so -1 sorts first.
void Term::set_date(int64_t timestamp_secs) {
  // Flipping the sign bit makes byte order follow signed order.
  set_fixed_value(static_cast<uint64_t>(timestamp_secs) ^ 0x8000000000000000ULL);
}

void Term::set_f64(double value) { set_fixed_value(f64_to_u64(value)); }

Field Term::field() const {
  // Each byte is widened to uint32_t before shifting; otherwise it would be promoted to signed
  // int, and a top byte of 0x80 or more would run into the sign bit.
  return Field::from_field_id((uint32_t{data_[0]} << 24) | (uint32_t{data_[1]} << 16) | (uint32_t{data_[2]} << 8) |
                              uint32_t{data_[3]});
}

std::string Term::debug() const {
  std::string out = fmt::format("Term(field={}, ", field().field_id());
  auto t = typ();
  std::string_view bytes(reinterpret_cast<const char*>(value_bytes().data()), value_bytes().size());
  // An unknown code leaves t empty, which compares unequal to Str and falls to the other branch. A
  // U64 term of field 2 prints as "Term(field=2, type_code=117, 8 bytes)".
  if (t == Type::Str) {
    out += "type=Str, " + debug_str(bytes);
  } else {
    out += fmt::format("type_code={}, {} bytes", type_code(), bytes.size());
  }
  return out + ")";
}

}  // namespace lumidex
