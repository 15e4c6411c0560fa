// The page files embedded into the program, and how a request path finds one.
//
// A request path is looked up as it is, then with ".html" appended (after a
// notice on standard error), then as "/index.html". Only the embedded set is
// ever consulted: no request path reaches the file system.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarvix {

struct PageFile {
  std::string_view path;  // "/index.html", "/assets/app.js", ...
  std::string_view bytes;
};

// Every response of the page's origin carries this policy: scripts, styles,
// images, fonts, frames and connections from the page's own origin only.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; "
    "connect-src 'self'; frame-src 'self'; object-src 'none'; base-uri 'self'; form-action 'self'";

// The content type of a file, by its extension ("application/octet-stream"
// for an unknown one).
std::string_view content_type_for(std::string_view path);

// A request path with its %XX escapes decoded; none when an escape is
// malformed or decodes to a NUL byte.
std::optional<std::string> decode_request_path(std::string_view path);

struct PageLookup {
  const PageFile* file = nullptr;     // null: nothing to serve (404)
  std::optional<std::string> notice;  // printed to standard error when set
};

PageLookup find_page_file(std::span<const PageFile> files, std::string_view path);

}  // namespace quarvix
