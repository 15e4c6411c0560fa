// Writing JSON text without building a JSON tree, for the small files the
// engine rewrites at every commit (.managed.json, meta.json, file footers).
//
// The bytes must stay those of the JSON library's serializer (UTF-8 kept as
// is, no ASCII escaping), which the stored files were always written with:
// this covers the plain case and tells the caller when to fall back to the
// library instead of reproducing its handling of invalid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace lumidex {

// Appends `text` as a quoted JSON string, escaped as the library escapes it,
// when every byte is ASCII; returns false and leaves `out` as it was when a
// byte is not (the caller then formats the whole value with the library).
inline bool append_ascii_json_string(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  const size_t mark = out.size();
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      out.resize(mark);
      return false;
    }
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += HEX[byte >> 4];
          out += HEX[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return true;
}

}  // namespace lumidex
