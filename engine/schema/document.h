// Document: an ordered list of (field, value) pairs, in insertion order. A
// field may occur any number of times, and fields in any order.
#pragma once

#include <fmt/format.h>

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/schema/field_value.h"

namespace lumidex {

class Document {
 public:
  Document() = default;

  // Appends a `Str` value holding a copy of the text.
  void add_text(Field field, std::string_view text) { add_field_value(field, Value::str(std::string(text))); }
  // Anything that renders as text: the rendering is the value.
  template <typename T>
  requires(!std::convertible_to<const T&, std::string_view>) void add_text(Field field, const T& value) {
    add_field_value(field, Value::str(fmt::format("{}", value)));
  }
  void add_field_value(Field field, Value value) { field_values_.push_back({field, std::move(value)}); }

  const std::vector<FieldValue>& field_values() const { return field_values_; }
  size_t len() const { return field_values_.size(); }

  // The first value added for `field`, or nullptr when there is none.
  const Value* get_first(Field field) const;
  // All values of `field`, in insertion order.
  std::vector<const Value*> get_all(Field field) const;

  // The values grouped by field in increasing field order; inside a group
  // the values keep their insertion order. Refers to the values, copies none.
  std::vector<std::pair<Field, std::vector<const Value*>>> get_sorted_field_values() const;

  bool operator==(const Document&) const = default;

 private:
  std::vector<FieldValue> field_values_;
};

}  // namespace lumidex
