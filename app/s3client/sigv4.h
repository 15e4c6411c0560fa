// AWS Signature Version 4 for S3 requests, computed with OpenSSL.
//
// Canonical request (lines joined by "\n"):
//   METHOD
//   the URI path as sent (S3 paths are encoded once, never normalised)
//   the query: each name and value encoded (RFC 3986 unreserved characters
//     A-Z a-z 0-9 - _ . ~ kept, every other byte as %XX in upper-case hex),
//     pairs sorted by encoded name then encoded value, joined by "&"
//   one "name:value" line per signed header (lower-case names, sorted;
//     values trimmed with inner runs of spaces folded), then an empty line
//   the signed header names joined by ";"
//   the hex SHA-256 of the payload (the empty payload for our GETs)
// String to sign: "AWS4-HMAC-SHA256", the time (YYYYMMDDTHHMMSSZ), the scope
// DATE/REGION/s3/aws4_request and the hex SHA-256 of the canonical request.
// Key: HMAC chain "AWS4"+secret -> date -> region -> "s3" -> "aws4_request".
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/s3client/credentials.h"

namespace quarvix::s3client {

struct S3Request;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Percent-encodes every byte but the unreserved ones (and "/" when kept).
std::string uri_encode(std::string_view text, bool keep_slash);
std::string canonical_query_string(const std::vector<std::pair<std::string, std::string>>& query);
std::string sha256_hex(std::string_view data);
// "20261215T131826Z"
std::string amz_date(std::chrono::system_clock::time_point when);

inline constexpr std::string_view EMPTY_PAYLOAD_SHA256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The headers that sign `request`: x-amz-date, x-amz-content-sha256,
// x-amz-security-token (with a session token), the request's own headers
// and authorization. The Host
// header (request.host) is signed too and must be sent as it is.
HeaderList sign_v4(const S3Request& request, const Credentials& credentials, std::string_view region,
                   std::string_view amz_date);

}  // namespace quarvix::s3client
