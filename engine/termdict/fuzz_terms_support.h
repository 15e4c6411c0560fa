// Helpers of the term n-gram fuzz targets: a fuzz input read as a set of
// terms, one per line.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>

namespace lumidex::fuzz_support {

// The distinct lines of `data` ('\n' separates; an empty line is a term too).
inline std::set<std::string> split_terms(std::span<const uint8_t> data) {
  std::set<std::string> terms;
  std::string current;
  for (uint8_t b : data) {
    if (b == '\n') {
      terms.insert(current);
      current.clear();
    } else {
      current += static_cast<char>(b);
    }
  }
  terms.insert(current);
  return terms;
}

inline std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace lumidex::fuzz_support
