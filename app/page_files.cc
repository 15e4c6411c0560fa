/*
 * Finds the embedded file for a request path, names its content type and decodes the path's
 * escapes. These are separate steps: find_page_file compares the path as given, so a caller with
 * an escaped path decodes it first.
 */
#include "app/page_files.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <utility>

#include "app/base/ascii.h"
#include "engine/common/hex.h"

namespace quarvix {

using lumidex::hex_value;
namespace {

// Only the text is folded, so `suffix` must already be lower case.
bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return ascii_lower(text.substr(text.size() - suffix.size())) == suffix;
}

const PageFile* find_exact(std::span<const PageFile> files, std::string_view path) {
  const auto it = std::ranges::find(files, path, &PageFile::path);
  return it == files.end() ? nullptr : &*it;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> TYPES{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // Each extension includes its dot, so "/js" is not taken for a script, and no entry can shadow
  // another: ".htm" does not match "a.html".
  for (const auto& [extension, type] : TYPES) {
    if (ends_with_ci(path, extension)) return type;
  }
  return "application/octet-stream";
}

std::optional<std::string> decode_request_path(std::string_view path) {
  std::string decoded;
  decoded.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      decoded.push_back(path[i]);
      continue;
    }
    // An escape needs three characters, counting the percent sign.
    if (path.size() - i < 3) return std::nullopt;
    const int high = hex_value(path[i + 1]);
    const int low = hex_value(path[i + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, a slash. The result is not scanned again, so "%2541" becomes
    // "%41" and stays so.
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return decoded;
}

PageLookup find_page_file(std::span<const PageFile> files, std::string_view path) {
  PageLookup lookup;
  if ((lookup.file = find_exact(files, path)) != nullptr) return lookup;
  const std::string with_html = std::string(path) + ".html";
  // Set before the second lookup, so the notice is also there when the index page or nothing is
  // found.
  lookup.notice = fmt::format("page file {} not found; trying {}", path, with_html);
  if ((lookup.file = find_exact(files, with_html)) != nullptr) return lookup;
  // Null when the set has no index page, which the caller sees as nothing to serve.
  lookup.file = find_exact(files, "/index.html");
  return lookup;
}

}  // namespace quarvix
