// Facet: a hierarchical path such as /category/books, held in its encoded
// text form: the path's segments joined by the byte 0x00 (the root facet is
// the empty text).
#pragma once

#include <string>
#include <string_view>

namespace lumidex {

class Facet {
 public:
  static constexpr char SEPARATOR = '\0';

  Facet() = default;
  static Facet from_encoded(std::string encoded) { return Facet(std::move(encoded)); }

  const std::string& encoded_str() const { return encoded_; }
  // "/" followed by the segments joined by "/" ("/" for the root).
  std::string to_path_string() const {
    std::string path = "/";
    for (char c : encoded_) path.push_back(c == SEPARATOR ? '/' : c);
    return path;
  }

  bool operator==(const Facet&) const = default;

 private:
  explicit Facet(std::string encoded) : encoded_(std::move(encoded)) {}
  std::string encoded_;
};

}  // namespace lumidex
