/*
 * Builds unsigned S3 requests from an endpoint, an addressing style and the parameters of a call.
 * An Endpoint comes either from a configured URL or from the region; bucket_request then places
 * the bucket in the host name or in the path, and the public builders add their query parameters.
 * Paths are percent-encoded while they are built, but query pairs stay raw until url() encodes and
 * sorts them, so encoding a value earlier would encode it twice. Nothing here sends a request or
 * keeps state between calls.
 */
#include "app/s3client/s3_request.h"

#include <arpa/inet.h>
#include <fmt/core.h>

#include <charconv>

#include "app/base/ascii.h"
#include "app/s3client/sigv4.h"
#include "engine/common/diagnostic.h"

namespace quarvix::s3client {
namespace {

// Whatever is not https counts as http; parse_endpoint admits no third scheme.
int default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

}  // namespace

// The Host header is covered by the signature, so this text has to equal what is sent: https with
// port 443 gives the bare host, with 8443 it gives host:8443.
std::string Endpoint::authority() const {
  if (!port || *port == default_port(scheme)) return host;
  return fmt::format("{}:{}", host, *port);
}

// Compares in lower case, which parse_endpoint ensures. An opening bracket is enough to recognise
// IPv6, since the host keeps its brackets.
bool Endpoint::is_ip_or_localhost() const {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  if (host.starts_with('[')) return true;
  in_addr v4{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1;
}

// The leading dot in each suffix keeps a name such as notamazonaws.com from matching.
bool Endpoint::is_aws() const { return host.ends_with(".amazonaws.com") || host.ends_with(".amazonaws.com.cn"); }

S3Result<Endpoint> parse_endpoint(std::string_view url) {
  auto bad = [&](std::string_view why) {
    return std::unexpected(S3Error::config(fmt::format("endpoint {} {}", lumidex::debug_str(url), why)));
  };
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return bad("has no scheme");
  Endpoint endpoint;
  endpoint.custom = true;
  endpoint.scheme = ascii_lower(url.substr(0, scheme_end));
  if (endpoint.scheme != "https" && endpoint.scheme != "http") return bad("is neither https nor http");
  std::string_view rest = url.substr(scheme_end + 3);
  // The authority ends at the first slash, question mark or hash; with none of them it is the
  // whole rest.
  auto path_start = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_start);
  if (path_start != std::string_view::npos) {
    std::string_view path = rest.substr(path_start);
    // Query and fragment are dropped, then trailing slashes: "/s3/?x" becomes "/s3" and "/"
    // becomes empty. The builders add their own slash, so one left here would be doubled. The path
    // is kept as written and not encoded later.
    path = path.substr(0, path.find_first_of("?#"));
    while (path.ends_with('/')) path.remove_suffix(1);
    endpoint.base_path = std::string(path);
  }
  if (authority.find('@') != std::string_view::npos) return bad("holds user information");
  std::string_view host = authority;
  std::string_view port;
  // Brackets are handled first because an IPv6 address contains colons itself: "[::1]:9000" splits
  // into "[::1]" and "9000".
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return bad("has an unclosed IPv6 address");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad("has text after its address");
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return bad("has no host");
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '[' || c == ']' || c == ':' || c == '_';
    if (!ok) return bad("has a host with a character hosts cannot have");
  }
  endpoint.host = ascii_lower(host);
  // A colon with nothing after it counts as no port.
  if (!port.empty()) {
    int value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The number must use up the whole text, so "80x" is refused, as are 0, 70000 and values too
    // large for an int.
    if (ec != std::errc() || end != port.data() + port.size() || value <= 0 || value > 65535) {
      return bad("has a bad port");
    }
    endpoint.port = value;
  }
  return endpoint;
}

S3Result<Endpoint> resolve_endpoint(const AwsConfig& config, std::string_view region) {
  // A configured URL wins, and the region is then not checked.
  if (config.endpoint_url) return parse_endpoint(*config.endpoint_url);
  // The region becomes part of the host name, so a character such as a slash or a dot would change
  // where the request goes.
  for (char c : region) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
      return std::unexpected(
          S3Error::config(fmt::format("region {} is not a region name", lumidex::debug_str(region))));
    }
  }
  Endpoint endpoint;
  endpoint.scheme = "https";
  // For example, cn-north-1 gives s3.cn-north-1.amazonaws.com.cn.
  endpoint.host = fmt::format("s3.{}.amazonaws.com{}", region, region.starts_with("cn-") ? ".cn" : "");
  return endpoint;
}

bool is_dns_compatible_bucket(std::string_view bucket, bool secure) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(bucket.front()) || !alnum(bucket.back())) return false;
  // Remembers the last character to refuse empty or badly edged labels: over http "a.b" passes,
  // while "a..b", "a-.b" and "a.-b" do not.
  char previous = 0;
  for (char c : bucket) {
    if (c == '.') {
      // A dotted name does not match the wildcard certificate of the endpoint.
      if (secure || previous == '.' || previous == '-') return false;
    } else if (c == '-') {
      if (previous == '.') return false;
    } else if (!alnum(c)) {
      return false;
    }
    previous = c;
  }
  in_addr v4{};
  return inet_pton(AF_INET, std::string(bucket).c_str(), &v4) != 1;
}

bool use_virtual_host(const Endpoint& endpoint, AddressingStyle style, std::string_view bucket) {
  switch (style) {
    case AddressingStyle::Path: return false;
    // An explicit choice is followed without checking the bucket name or the host; only Auto does
    // that.
    case AddressingStyle::Virtual: return true;
    case AddressingStyle::Auto:
      // A bucket label cannot stand in front of an IP address.
      if (endpoint.is_ip_or_localhost()) return false;
      return is_dns_compatible_bucket(bucket, endpoint.scheme == "https");
  }
  return false;
}

std::string S3Request::url() const {
  // The path is already encoded, so it is copied unchanged.
  std::string out = scheme + "://" + host + path;
  auto query_text = canonical_query_string(query);
  if (!query_text.empty()) out += "?" + query_text;
  return out;
}

S3Request list_buckets_request(const Endpoint& endpoint) {
  S3Request request;
  request.scheme = endpoint.scheme;
  request.host = endpoint.authority();
  request.path = endpoint.base_path + "/";
  return request;
}

namespace {

// A request on `bucket`, its path `/` or `/KEY` within the bucket.
S3Request bucket_request(const Endpoint& endpoint, AddressingStyle style, std::string_view bucket,
                         std::string_view key) {
  S3Request request;
  request.scheme = endpoint.scheme;
  // Slashes in the key stay: "a/b c" becomes "/a/b%20c". Without a key this is empty and the
  // request addresses the bucket.
  std::string key_path = key.empty() ? std::string() : "/" + uri_encode(key, /*keep_slash=*/true);
  if (use_virtual_host(endpoint, style, bucket)) {
    // Changing a copy lets authority() append the port to the longer host name.
    Endpoint virtual_host = endpoint;
    virtual_host.host = std::string(bucket) + "." + endpoint.host;
    request.host = virtual_host.authority();
    request.path = endpoint.base_path + (key_path.empty() ? "/" : key_path);
  } else {
    request.host = endpoint.authority();
    // Path style without a key ends at the bucket, as in "/photos", with no trailing slash.
    request.path = endpoint.base_path + "/" + uri_encode(bucket, /*keep_slash=*/false) + key_path;
  }
  return request;
}

}  // namespace

S3Request list_objects_v2_request(const Endpoint& endpoint, AddressingStyle style, std::string_view bucket,
                                  const std::optional<std::string>& continuation_token, const ListFilter& filter) {
  S3Request request = bucket_request(endpoint, style, bucket, {});
  request.query.emplace_back("list-type", "2");
  request.query.emplace_back("encoding-type", "url");
  // Empty or zero filter fields are left out of the query, so the service applies its defaults.
  if (!filter.prefix.empty()) request.query.emplace_back("prefix", filter.prefix);
  if (!filter.delimiter.empty()) request.query.emplace_back("delimiter", filter.delimiter);
  if (!filter.start_after.empty()) request.query.emplace_back("start-after", filter.start_after);
  if (filter.max_keys > 0) request.query.emplace_back("max-keys", std::to_string(filter.max_keys));
  if (continuation_token) request.query.emplace_back("continuation-token", *continuation_token);
  return request;
}

S3Request get_object_request(const Endpoint& endpoint, AddressingStyle style, std::string_view bucket,
                             std::string_view key) {
  // An empty key would address the bucket itself, so callers must pass a real one.
  return bucket_request(endpoint, style, bucket, key);
}

S3Request list_inventory_configurations_request(const Endpoint& endpoint, AddressingStyle style,
                                                std::string_view bucket,
                                                const std::optional<std::string>& continuation_token) {
  S3Request request = bucket_request(endpoint, style, bucket, {});
  // The empty value still marks the call; url() writes it as "inventory=".
  request.query.emplace_back("inventory", "");
  if (continuation_token) request.query.emplace_back("continuation-token", *continuation_token);
  return request;
}

}  // namespace quarvix::s3client
