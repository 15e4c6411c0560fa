/*
 * Turns the set of managed paths into one line of JSON and back. Writing tries a direct ASCII
 * route first and starts over with the JSON library if a name does not fit it. Parsing reports
 * malformed JSON and wrong types alike as DataCorruption.
 */
#include "engine/directory/managed_paths.h"

#include <nlohmann/json.hpp>

#include "engine/common/diagnostic.h"
#include "engine/common/json_text.h"
#include "engine/common/utf8.h"
#include "engine/directory/directory.h"

namespace lumidex {
// The NUL check matters because C path calls stop at the first NUL; "a..b" passes, as only the
// whole names "." and ".." are refused.
bool is_index_file_name(std::string_view path) {
  return !path.empty() && path != "." && path != ".." && path.find('/') == std::string_view::npos &&
         path.find('\0') == std::string_view::npos;
}

std::vector<uint8_t> serialize_managed_paths(const ManagedPaths& paths) {
  // Rewritten at every registration and collection: formatted directly when
  // every name is ASCII (always, for the engine's own names), through the
  // JSON library otherwise; the bytes are the same either way.
  std::string text;
  text.reserve(2 + paths.size() * 40);
  text += '[';
  bool plain = true;
  for (const std::string& path : paths) {
    // A size above 1 means a name already follows the bracket, so two names give ["a","b"].
    if (text.size() > 1) text += ',';
    if (!append_ascii_json_string(text, path)) {
      plain = false;
      break;
    }
  }
  if (plain) {
    text += "]\n";
  } else {
    nlohmann::json array = nlohmann::json::array();
    for (const std::string& path : paths) array.push_back(path);
    // Assigning drops the partial direct output; `replace` keeps dump from throwing on invalid
    // UTF-8.
    text = array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text += '\n';
  }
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
    // Repeated names collapse into one entry.
    paths.insert(item.get<std::string>());
  }
  return paths;
}

}  // namespace lumidex
