// The HTTP requests of the client: where they go (endpoint and addressing
// style) and what they carry (path and query), before signing.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/s3client/aws_config.h"
#include "app/s3client/s3_error.h"

namespace quarvix::s3client {

struct Endpoint {
  std::string scheme;  // "https" or "http"
  std::string host;    // lower case; an IPv6 address keeps its brackets
  std::optional<int> port;
  std::string base_path;  // "" or "/some/prefix" (no trailing "/")
  bool custom = false;    // given by the configuration rather than derived from the region

  // The Host header: the host, with ":port" unless the port is the scheme's default.
  std::string authority() const;
  // localhost, *.localhost, or an IPv4 / IPv6 literal.
  bool is_ip_or_localhost() const;
  bool is_aws() const;
};

// "scheme://host[:port][/path]"; anything else is a configuration error.
S3Result<Endpoint> parse_endpoint(std::string_view url);
// The configured endpoint, or the AWS endpoint of `region`.
S3Result<Endpoint> resolve_endpoint(const AwsConfig& config, std::string_view region);

// A bucket name that may stand as a DNS label in front of the endpoint.
bool is_dns_compatible_bucket(std::string_view bucket, bool secure);
bool use_virtual_host(const Endpoint& endpoint, AddressingStyle style, std::string_view bucket);

struct S3Request {
  std::string method = "GET";
  std::string scheme;
  std::string host;                                        // the Host header
  std::string path;                                        // URI-encoded, starts with "/"
  std::vector<std::pair<std::string, std::string>> query;  // not encoded

  // scheme://host path?query, the query encoded and ordered as it is signed.
  std::string url() const;
};

// Which keys a listing returns: those under `prefix` that sort after
// `start_after` (byte order; empty: from the first); with a `delimiter`, the
// keys holding it after the prefix are rolled up into common prefixes. At
// most `max_keys` entries a page (0: the service's default, 1000).
struct ListFilter {
  std::string prefix;
  std::string delimiter;
  // Initialised here so that the older {prefix, delimiter} forms stay complete.
  std::string start_after{};
  int max_keys = 0;
};

S3Request list_buckets_request(const Endpoint& endpoint);
// One ListObjectsV2 page; keys come back URL-encoded (encoding-type=url).
S3Request list_objects_v2_request(const Endpoint& endpoint, AddressingStyle style, std::string_view bucket,
                                  const std::optional<std::string>& continuation_token, const ListFilter& filter = {});
// GET of one object's bytes.
S3Request get_object_request(const Endpoint& endpoint, AddressingStyle style, std::string_view bucket,
                             std::string_view key);
// One page of GET ?inventory.
S3Request list_inventory_configurations_request(const Endpoint& endpoint, AddressingStyle style,
                                                std::string_view bucket,
                                                const std::optional<std::string>& continuation_token);

}  // namespace quarvix::s3client
