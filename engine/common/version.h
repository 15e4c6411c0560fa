// The engine's version record, written into every file footer, and the
// incompatibility reported when a file was written by another index format.
#pragma once

#include <cstdint>
#include <string>

namespace lumidex {

struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  uint32_t index_format_version = 0;

  // `Version { major: 0, minor: 18, patch: 0, index_format_version: 4 }`
  std::string debug() const;
  bool operator==(const Version&) const = default;
};

// This engine's version: 0.18.0, index format 4. Built once, shared read-only.
const Version& engine_version();

// A file whose footer names an index format this engine cannot read.
struct Incompatibility {
  Version library_version;
  Version index_version;

  // "Library version: 4, index version: 3. Change lumidex to a version
  //  compatible with index format 3 (e.g. 0.17.x) and rebuild your project."
  std::string display() const;
  // `IndexMismatch { library_version: Version {..}, index_version: Version {..} }`
  std::string debug() const;
  bool operator==(const Incompatibility&) const = default;
};

}  // namespace lumidex
