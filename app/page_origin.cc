#include "app/page_origin.h"

#include <algorithm>

#include "app/base/ascii.h"

namespace quarvix {

std::string origin_of(std::string_view uri) {
  const size_t colon = uri.find("://");
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view scheme = uri.substr(0, colon);
  if (!std::ranges::all_of(scheme, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '.';
      })) {
    return {};
  }
  const size_t host_start = colon + 3;
  size_t host_end = uri.find_first_of("/?#", host_start);
  if (host_end == std::string_view::npos) host_end = uri.size();
  std::string_view authority = uri.substr(host_start, host_end - host_start);
  // user:password@ never belongs to the origin.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return {};
  return ascii_lower(scheme) + "://" + ascii_lower(authority);
}

bool is_same_origin(std::string_view uri, std::string_view origin) {
  // `origin` must be in the form origin_of returns. The empty check keeps two unusable values from
  // counting as equal.
  return !origin.empty() && origin_of(uri) == origin;
}

bool opens_in_browser(std::string_view uri) {
  const std::string origin = origin_of(uri);
  return origin.starts_with("http://") || origin.starts_with("https://");
}

}  // namespace quarvix
