/*
 * Computes Signature Version 4 headers for S3 requests with OpenSSL. sign_v4 gathers the headers
 * to sign, folds them with the method, path and query into the canonical request, hashes that into
 * the string to sign, and signs it with a key derived for one day and region. The other functions
 * supply the encoding, trimming and hashing it needs. Nothing is kept between calls and the clock
 * is never read: the caller passes the time as text in the form amz_date writes, so equal
 * arguments give equal signatures.
 */
#include "app/s3client/sigv4.h"

#include <fmt/core.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <ctime>

#include "app/s3client/s3_request.h"

namespace quarvix::s3client {
namespace {

// High four bits first, in lower case: 0xAF becomes "af". uri_encode has a table of its own
// because percent-encoding needs upper case.
std::string hex(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

// Returns the raw 32 bytes, not hex, because sign_v4 feeds each result in as the next key. They
// may include zero bytes, so the length is passed on explicitly.
std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &size);
  return std::string(reinterpret_cast<const char*>(out), size);
}

// Trimall: no spaces around, inner runs folded to one space.
std::string trim_all(std::string_view value) {
  std::string out;
  bool pending_space = false;
  for (char c : value) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      // The space is only noted here and written before the next visible character, so trailing
      // blanks vanish; leading ones don't count while out is empty. "  a  b " becomes "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += c;
  }
  return out;
}

}  // namespace

std::string uri_encode(std::string_view text, bool keep_slash) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // A plain char may be signed, and shifting a negative one would index outside the digit table.
    auto byte = static_cast<unsigned char>(c);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (unreserved || (keep_slash && c == '/')) {
      out += c;
    } else {
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    }
  }
  return out;
}

std::string canonical_query_string(const std::vector<std::pair<std::string, std::string>>& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) encoded.emplace_back(uri_encode(name, false), uri_encode(value, false));
  // Sorting must follow encoding, which changes the order: raw "-" comes before "/", but "%2F"
  // comes before "-".
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return hex(digest, sizeof digest);
}

std::string amz_date(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

HeaderList sign_v4(const S3Request& request, const Credentials& credentials, std::string_view region,
                   std::string_view amz_date) {
  HeaderList signed_headers = {
      {"host", trim_all(request.host)},
      {"x-amz-content-sha256", std::string(EMPTY_PAYLOAD_SHA256)},
      {"x-amz-date", std::string(amz_date)},
  };
  if (credentials.session_token)
    signed_headers.emplace_back("x-amz-security-token", trim_all(*credentials.session_token));
  for (const auto& [name, value] : request.headers) signed_headers.emplace_back(name, trim_all(value));
  std::sort(signed_headers.begin(), signed_headers.end());

  std::string header_lines, header_names;
  for (const auto& [name, value] : signed_headers) {
    // Each line brings its own newline and the format below adds another, which makes the empty
    // line before the names.
    header_lines += name + ":" + value + "\n";
    if (!header_names.empty()) header_names += ';';
    header_names += name;
  }
  std::string canonical_request =
      fmt::format("{}\n{}\n{}\n{}\n{}\n{}", request.method, request.path, canonical_query_string(request.query),
                  header_lines, header_names, EMPTY_PAYLOAD_SHA256);
  // "20261215T131826Z" gives "20261215", the day that both the scope and the key are bound to.
  std::string_view date = amz_date.substr(0, 8);
  std::string scope = fmt::format("{}/{}/s3/aws4_request", date, region);
  std::string string_to_sign =
      fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", amz_date, scope, sha256_hex(canonical_request));

  std::string key = hmac_sha256("AWS4" + credentials.secret_access_key, date);
  key = hmac_sha256(key, region);
  key = hmac_sha256(key, "s3");
  key = hmac_sha256(key, "aws4_request");
  std::string signature = hmac_sha256(key, string_to_sign);

  HeaderList out;
  for (auto& [name, value] : signed_headers) {
    // Host is signed but not returned, since the caller sends it from request.host.
    if (name != "host") out.emplace_back(name, value);
  }
  out.emplace_back(
      "authorization",
      fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}", credentials.access_key_id, scope,
                  header_names, hex(reinterpret_cast<const unsigned char*>(signature.data()), signature.size())));
  return out;
}

}  // namespace quarvix::s3client
