// Opening the index of a folder for a subcommand, with one-line errors that
// tell a missing folder and a folder without an index apart.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "engine/core/index.h"

namespace lumidex::tool {

inline std::expected<Index, std::string> open_index(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return std::unexpected("no such directory '" + dir.string() + "'");
  if (!std::filesystem::exists(dir / "meta.json", ec)) {
    return std::unexpected("'" + dir.string() + "' is not an index (no meta.json)");
  }
  auto index = Index::open_in_dir(dir);
  if (!index) return std::unexpected("cannot open index '" + dir.string() + "': " + index.error().display());
  return *std::move(index);
}

}  // namespace lumidex::tool
