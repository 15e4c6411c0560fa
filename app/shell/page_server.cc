// Answers the program's own scheme from the page files embedded into the
// program; no request path reaches the file system.
#include <fmt/core.h>
#include <libsoup/soup.h>

#include "app/page_origin.h"
#include "app/shell/runtime.h"

namespace quarvix::shell {

void Runtime::serve_page_file(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto& self = *static_cast<Runtime*>(self_ptr);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const auto path = decode_request_path(webkit_uri_scheme_request_get_path(request));
  PageLookup lookup;
  if (is_same_origin(uri, self.origin_) && path && !path->empty() && path->front() == '/') {
    lookup = find_page_file(self.config_.page_files, *path);
    if (lookup.notice) fmt::print(stderr, "{}\n", *lookup.notice);
  }
  static constexpr char NOT_FOUND[] = "not found";
  const std::string_view body = lookup.file ? lookup.file->bytes : std::string_view(NOT_FOUND);
  // The bytes are embedded in the program: the stream need not copy or free them.
  GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, lookup.file ? 200 : 404, lookup.file ? "OK" : "Not Found");
  const std::string content_type =
      lookup.file ? std::string(content_type_for(lookup.file->path)) : "text/plain; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // Given headers replace the content type set above, so it goes in them too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(CONTENT_SECURITY_POLICY).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace quarvix::shell
