/*
 * Builds the quoted, record and variant forms by appending to a string.
 */
#include "engine/common/diagnostic.h"

namespace lumidex {

std::string debug_str(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass as below 0x20;
    // unsigned, they are copied unchanged.
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

DebugRecord& DebugRecord::raw_field(std::string_view name, std::string_view rendered) {
  out_ += first_ ? " { " : ", ";
  // Also tells finish that a brace was opened and needs closing.
  first_ = false;
  out_ += name;
  out_ += ": ";
  out_ += rendered;
  return *this;
}

std::string debug_variant(std::string_view variant, std::string_view rendered_data) {
  std::string out(variant);
  out += '(';
  out += rendered_data;
  out += ')';
  return out;
}

}  // namespace lumidex
