#include "app/s3client/http_client.h"

#include <curl/curl.h>
#include <fmt/core.h>

#include <mutex>

#include "app/base/ascii.h"

namespace quarvix::s3client {
namespace {

struct Transfer {
  HttpResponse* response;
  size_t max_body;
  CURL* curl;
  // A streamed exchange: where a 2xx body goes, and whether any of it went.
  const std::function<bool(std::span<const char>)>* on_body = nullptr;
  bool* delivered = nullptr;
  bool too_large = false;
  bool refused = false;  // on_body answered false
};

// libcurl calls this often while data moves and about once a second while it
// waits; a non-zero answer aborts the transfer.
int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  if (transfer->on_body != nullptr) {
    // The status line has been read by the time body bytes arrive.
    long status = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300) {
      *transfer->delivered = true;
      if (!(*transfer->on_body)(std::span<const char>(data, bytes))) {
        transfer->refused = true;
        return 0;  // aborts the transfer
      }
      return bytes;
    }
  }
  if (transfer->response->body.size() + bytes > transfer->max_body) {
    transfer->too_large = true;
    return 0;  // aborts the transfer
  }
  transfer->response->body.append(data, bytes);
  return bytes;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a 100 Continue, say): forget the last one's headers.
    transfer->response->headers.clear();
    return bytes;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;
  std::string name = ascii_lower(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  transfer->response->headers[std::move(name)] = std::string(value);
  return bytes;
}

bool is_retryable(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return true;
    default: return false;
  }
}

std::optional<std::string> first_of(const Environment& env, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = env.get(name)) return value;
  }
  return std::nullopt;
}

}  // namespace

void HttpClient::global_init() {
  static std::once_flag done;
  std::call_once(done, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpClient::HttpClient(HttpOptions options, void* share) : options_(std::move(options)), share_(share) {
  global_init();
  curl_ = curl_easy_init();
}

HttpClient::~HttpClient() {
  if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

S3Result<HttpResponse> HttpClient::perform(const S3Request& request, const HeaderList& headers, const Environment& env,
                                           std::stop_token stop) {
  return exchange(request, headers, env, nullptr, nullptr, std::move(stop));
}

S3Result<HttpResponse> HttpClient::perform_streamed(const S3Request& request, const HeaderList& headers,
                                                    const Environment& env,
                                                    const std::function<bool(std::span<const char>)>& on_body,
                                                    bool& delivered, std::stop_token stop) {
  delivered = false;
  return exchange(request, headers, env, &on_body, &delivered, std::move(stop));
}

S3Result<HttpResponse> HttpClient::exchange(const S3Request& request, const HeaderList& headers, const Environment& env,
                                            const std::function<bool(std::span<const char>)>* body_sink,
                                            bool* delivered, std::stop_token stop) {
  auto* curl = static_cast<CURL*>(curl_);
  if (curl == nullptr) return std::unexpected(S3Error::dispatch("could not create an HTTP handle", false));
  if (stop.stop_requested()) return std::unexpected(S3Error::stopped());
  // A reset drops the options of the last request but keeps its connections.
  curl_easy_reset(curl);

  HttpResponse response;
  Transfer transfer{&response, options_.max_body_bytes, curl, body_sink, delivered};
  char error_text[CURL_ERROR_SIZE] = {0};
  std::string url = request.url();

  curl_slist* header_list = nullptr;
  header_list = curl_slist_append(header_list, ("Host: " + request.host).c_str());
  for (const auto& [name, value] : headers) {
    header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
  }
  header_list = curl_slist_append(header_list, "Expect:");
  header_list = curl_slist_append(header_list, "User-Agent: quarvix-s3client/1.0");
  curl_slist* connect_to = nullptr;
  for (const auto& entry : options_.connect_to) connect_to = curl_slist_append(connect_to, entry.c_str());

  bool secure = request.scheme == "https";
  std::string proxy = (secure ? first_of(env, {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
                              : first_of(env, {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}))
                          .value_or("");
  std::string no_proxy = first_of(env, {"NO_PROXY", "no_proxy"}).value_or("");
  auto ca_bundle = env.get("AWS_CA_BUNDLE");

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // The path goes out as it was signed: libcurl would otherwise fold the
  // "." and ".." segments a key may hold ("a/../b"), and the service would
  // answer for another key, or refuse the signature.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  if (share_ != nullptr) curl_easy_setopt(curl, CURLOPT_SHARE, static_cast<CURLSH*>(share_));
  // An abandoned transfer does not wait for a name look-up in progress (the
  // resolver thread is left to end on its own): a stop, or closing the
  // program, while the network is gone ends at once.
  curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca_bundle) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_bundle->c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());  // "" turns libcurl's own reading off
  curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stall_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  // A listing may come compressed; a streamed object must come as stored.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, body_sink == nullptr ? "" : nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stop);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(header_list);
  curl_slist_free_all(connect_to);
  if (code == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(S3Error::stopped());
  if (transfer.refused) {
    return std::unexpected(S3Error::dispatch(
        fmt::format("{} {}: the receiver did not take the body", request.method, request.scheme + "://" + request.host),
        false));
  }
  if (transfer.too_large) {
    return std::unexpected(
        S3Error::dispatch(fmt::format("response body larger than {} bytes", options_.max_body_bytes), false));
  }
  if (code != CURLE_OK) {
    std::string detail = error_text[0] != 0 ? error_text : curl_easy_strerror(code);
    return std::unexpected(S3Error::dispatch(
        fmt::format("{} {}: {}", request.method, request.scheme + "://" + request.host, detail), is_retryable(code)));
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace quarvix::s3client
