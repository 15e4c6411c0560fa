// The .managed.json file: the relative paths of every file the engine wrote.
//
//   ["meta.json","<segment id>.idx",...]\n
//
// Compact JSON, one array of strings in no particular order, then one newline.
// Reading decodes the bytes as UTF-8 with invalid sequences replaced (U+FFFD).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/common/error.h"

namespace lumidex {

using ManagedPaths = std::unordered_set<std::string>;

std::vector<uint8_t> serialize_managed_paths(const ManagedPaths& paths);

// DataCorruption (file .managed.json, "Managed file cannot be deserialized: <error>. ")
// when the content is not a JSON array of strings.
Result<ManagedPaths> parse_managed_paths(std::span<const uint8_t> content);

// Whether `path` names a file directly inside the index folder: a single
// plain name, without a separator, not ".", ".." or empty. The engine writes
// nothing else, so any other entry of .managed.json would point garbage
// collection at a file outside the index.
bool is_index_file_name(std::string_view path);

}  // namespace lumidex
