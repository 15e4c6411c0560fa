/*
 * Renders version records and format mismatches as text, and holds the engine's own version in a
 * function-local static.
 */
#include "engine/common/version.h"

#include <fmt/core.h>

#include "engine/common/diagnostic.h"

namespace lumidex {

std::string Version::debug() const {
  return DebugRecord("Version")
      .field("major", major)
      .field("minor", minor)
      .field("patch", patch)
      .field("index_format_version", index_format_version)
      .finish();
}

const Version& engine_version() {
  // Filled by position, so reordering the fields of `Version` would silently change what these
  // numbers mean.
  static const Version version{0, 18, 0, 4};
  return version;
}

std::string Incompatibility::display() const {
  // The index format is passed twice because it fills the second and third placeholders; the
  // index's patch number is left out.
  return fmt::format(
      "Library version: {}, index version: {}. Change lumidex to a version compatible with index "
      "format {} (e.g. {}.{}.x) and rebuild your project.",
      library_version.index_format_version, index_version.index_format_version, index_version.index_format_version,
      index_version.major, index_version.minor);
}

std::string Incompatibility::debug() const {
  return DebugRecord("IndexMismatch")
      .field("library_version", library_version)
      .field("index_version", index_version)
      .finish();
}

}  // namespace lumidex
