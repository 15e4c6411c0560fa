// Blocking HTTP exchanges over one libcurl easy handle, so that the
// connections it opens are kept and reused by the next request to the same
// host. Certificates are verified; the proxy comes from the usual variables
// (HTTPS_PROXY / https_proxy, HTTP_PROXY / http_proxy, ALL_PROXY, NO_PROXY);
// AWS_CA_BUNDLE names another CA file.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "app/s3client/environment.h"
#include "app/s3client/s3_error.h"
#include "app/s3client/s3_request.h"
#include "app/s3client/sigv4.h"

namespace quarvix::s3client {

struct HttpOptions {
  std::chrono::milliseconds connect_timeout{10000};
  // A transfer that moves less than one byte per second for this long is
  // given up: a dead network ends in bounded time.
  std::chrono::seconds stall_timeout{30};
  // libcurl CONNECT_TO entries ("HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT").
  std::vector<std::string> connect_to;
  // Listing pages are about 300 KB; anything far larger is not one. A
  // streamed body is not bounded (its receiver decides), its error body is.
  size_t max_body_bytes = 64 << 20;
};

struct HttpResponse {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class HttpClient {
 public:
  // `share` is a CURLSH* whose caches the handle uses (none: caches of its own).
  explicit HttpClient(HttpOptions options, void* share = nullptr);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One exchange. A transport failure is a Dispatch error, marked retryable
  // when another attempt may succeed (connection refused or reset, timeouts,
  // a body cut short). Once `stop` is requested the transfer is abandoned
  // within about a second, also while it waits for a silent server, and the
  // result is a Stopped error.
  S3Result<HttpResponse> perform(const S3Request& request, const HeaderList& headers, const Environment& env,
                                 std::stop_token stop = {});

  // One exchange whose 2xx body goes to `on_body` piece by piece as it
  // arrives instead of into the response; another status keeps its body in
  // the response as perform() does. The body is passed on as stored (no
  // content decoding), so that its bytes match their checksum. `delivered`
  // tells whether any piece was passed on. `on_body` answering false ends
  // the transfer with a Dispatch error that is not retryable.
  S3Result<HttpResponse> perform_streamed(const S3Request& request, const HeaderList& headers, const Environment& env,
                                          const std::function<bool(std::span<const char>)>& on_body, bool& delivered,
                                          std::stop_token stop = {});

  const HttpOptions& options() const { return options_; }

  // libcurl's process-wide set-up, done once before the first handle.
  static void global_init();

 private:
  S3Result<HttpResponse> exchange(const S3Request& request, const HeaderList& headers, const Environment& env,
                                  const std::function<bool(std::span<const char>)>* body_sink, bool* delivered,
                                  std::stop_token stop);

  HttpOptions options_;
  void* share_;  // CURLSH*, or none
  void* curl_;   // CURL*, kept for its connection cache
};

}  // namespace quarvix::s3client
