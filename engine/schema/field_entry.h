// FieldEntry: one field of a schema, its name and its type with options.
#pragma once

#include <string>
#include <string_view>

#include "engine/schema/field_type.h"
#include "engine/schema/text_options.h"

namespace lumidex {

// A field name must be non-empty and must not start with "-".
bool is_valid_field_name(std::string_view name);

class FieldEntry {
 public:
  FieldEntry(std::string name, FieldType field_type) : name_(std::move(name)), field_type_(std::move(field_type)) {}

  // A text field. An invalid name is a programming error: the process stops
  // with "assertion failed: is_valid_field_name(&field_name)".
  static FieldEntry new_text(std::string field_name, TextOptions options);

  const std::string& name() const { return name_; }
  const FieldType& field_type() const { return field_type_; }
  bool is_indexed() const { return field_type_.is_indexed(); }
  bool has_fieldnorms() const { return field_type_.has_fieldnorms(); }
  bool is_stored() const { return field_type_.is_stored(); }

  bool operator==(const FieldEntry&) const = default;

 private:
  std::string name_;
  FieldType field_type_;
};

}  // namespace lumidex
