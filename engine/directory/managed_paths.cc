#include "engine/directory/managed_paths.h"

#include <nlohmann/json.hpp>

#include "engine/common/diagnostic.h"
#include "engine/directory/directory.h"

namespace lumidex {
namespace {

// Length of the valid UTF-8 sequence at the front of `in`, or 0.
size_t valid_sequence_len(std::span<const uint8_t> in) {
  uint8_t b0 = in[0];
  if (b0 < 0x80) return 1;
  size_t len;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (in.size() < len) return 0;
  if (in[1] < low || in[1] > high) return 0;
  for (size_t i = 2; i < len; ++i) {
    if (in[i] < 0x80 || in[i] > 0xBF) return 0;
  }
  return len;
}

}  // namespace

bool is_index_file_name(std::string_view path) {
  return !path.empty() && path != "." && path != ".." && path.find('/') == std::string_view::npos &&
         path.find('\0') == std::string_view::npos;
}

bool is_valid_utf8(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    size_t len = valid_sequence_len(bytes);
    if (len == 0) return false;
    bytes = bytes.subspan(len);
  }
  return true;
}

std::string utf8_lossy(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    size_t len = valid_sequence_len(bytes);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      len = 1;
    } else {
      out.append(reinterpret_cast<const char*>(bytes.data()), len);
    }
    bytes = bytes.subspan(len);
  }
  return out;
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
