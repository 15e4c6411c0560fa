#include "engine/directory/managed_paths.h"

#include <nlohmann/json.hpp>

#include "engine/common/diagnostic.h"
#include "engine/common/utf8.h"
#include "engine/directory/directory.h"

namespace lumidex {
bool is_index_file_name(std::string_view path) {
  return !path.empty() && path != "." && path != ".." && path.find('/') == std::string_view::npos &&
         path.find('\0') == std::string_view::npos;
}

std::vector<uint8_t> serialize_managed_paths(const ManagedPaths& paths) {
  nlohmann::json array = nlohmann::json::array();
  for (const std::string& path : paths) array.push_back(path);
  std::string text = array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text += '\n';
  return {text.begin(), text.end()};
}

Result<ManagedPaths> parse_managed_paths(std::span<const uint8_t> content) {
  auto corrupt = [](const std::string& error) {
    return std::unexpected(
        DataCorruption{MANAGED_FILEPATH, "Managed file cannot be deserialized: " + debug_str(error) + ". "});
  };
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(utf8_lossy(content));
  } catch (const nlohmann::json::exception& error) {
    return corrupt(error.what());
  }
  if (!json.is_array()) return corrupt("invalid type: expected a sequence of paths");
  ManagedPaths paths;
  for (const auto& item : json) {
    if (!item.is_string()) return corrupt("invalid type: expected a path string");
    paths.insert(item.get<std::string>());
  }
  return paths;
}

}  // namespace lumidex
