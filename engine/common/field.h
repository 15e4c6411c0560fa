// A field of the schema, named by its position in it.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>

namespace lumidex {

class Field {
 public:
  // A default field equals from_field_id(0), the first position; no value is reserved for "no
  // field".
  constexpr Field() = default;
  static constexpr Field from_field_id(uint32_t field_id) { return Field(field_id); }
  constexpr uint32_t field_id() const { return field_id_; }

  // `Field(3)`
  std::string debug() const { return "Field(" + std::to_string(field_id_) + ")"; }

  // Fields compare by id alone, so sorting them gives schema order.
  constexpr auto operator<=>(const Field&) const = default;

 private:
  constexpr explicit Field(uint32_t field_id) : field_id_(field_id) {}
  uint32_t field_id_ = 0;
};

}  // namespace lumidex

// Lets Field be a key in unordered containers; it hashes only the id, in line with equality.
template <>
struct std::hash<lumidex::Field> {
  size_t operator()(lumidex::Field field) const noexcept { return std::hash<uint32_t>{}(field.field_id()); }
};
