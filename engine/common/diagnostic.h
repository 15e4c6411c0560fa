// The diagnostic ("debug") form of values, used in printed lines, log messages
// and error texts:
//   text       "a \"quoted\" text\n"   (double quotes, backslash escapes)
//   number     42
//   optional   Some(42) / None
//   list       [1, 2, 3]
//   enum       VariantName, or VariantName(data)
//   record     TypeName { field: value, other: value }
#pragma once

#include <fmt/core.h>

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumidex {

// A text in double quotes with `"`, `\` and control characters escaped.
std::string debug_str(std::string_view text);

inline std::string debug_form(std::string_view text) { return debug_str(text); }
inline std::string debug_form(const std::string& text) { return debug_str(text); }
inline std::string debug_form(const char* text) { return debug_str(text); }
inline std::string debug_form(bool value) { return value ? "true" : "false"; }
template <std::integral T>
requires(!std::same_as<T, bool>) std::string debug_form(T value) { return fmt::format("{}", value); }
// A type with its own form provides a `debug()` member.
template <typename T>
requires requires(const T& v) {
  { v.debug() } -> std::convertible_to<std::string>;
}
std::string debug_form(const T& value) { return value.debug(); }

template <typename T>
std::string debug_form(const std::optional<T>& value) {
  if (!value) return "None";
  return "Some(" + debug_form(*value) + ")";
}

template <typename T>
std::string debug_form(std::span<const T> items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug_form(items[i]);
  }
  out += "]";
  return out;
}
template <typename T>
std::string debug_form(const std::vector<T>& items) {
  return debug_form(std::span<const T>(items));
}

// Builds a record's form: DebugRecord("Name").field("a", 1).finish()
// gives `Name { a: 1 }`; a record without fields gives `Name`.
class DebugRecord {
 public:
  explicit DebugRecord(std::string_view type_name) : out_(type_name) {}

  template <typename T>
  DebugRecord& field(std::string_view name, const T& value) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += debug_form(value);
    return *this;
  }
  // A field whose form is already rendered.
  DebugRecord& raw_field(std::string_view name, std::string_view rendered);

  std::string finish() const { return first_ ? out_ : out_ + " }"; }

 private:
  std::string out_;
  bool first_ = true;
};

// `Variant(data)` for an enumeration value that carries data.
std::string debug_variant(std::string_view variant, std::string_view rendered_data);

}  // namespace lumidex
