// The page's origin and what may leave it.
#pragma once

#include <string>
#include <string_view>

namespace quarvix {

// "scheme://host[:port]" of an absolute URI, lower-cased scheme and host;
// empty when `uri` has none.
std::string origin_of(std::string_view uri);

// Whether `uri` belongs to `origin` (as made by origin_of).
bool is_same_origin(std::string_view uri, std::string_view origin);

// Whether a link to `uri` may be handed to the user's default browser: web
// addresses (http and https with a host) only. A mailto or any other scheme
// would start some other program on the desktop.
bool opens_in_browser(std::string_view uri);

}  // namespace quarvix
