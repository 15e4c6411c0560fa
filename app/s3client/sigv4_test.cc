// Our signer against botocore's: the same requests, signed at the same time
// with the same keys, must carry the same Authorization header.
#include "app/s3client/sigv4.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/s3client/s3_request.h"
#include "app/s3client/test_support.h"

namespace quarvix::s3client {
namespace {

// The region is a field of its own, not read from the endpoint: the last case signs for sa-east-1
// against a us-east-1 host.
struct SigningCase {
  std::string label;
  S3Request request;
  Credentials credentials;
  std::string region;
};

// A function that returns a value cannot use ASSERT_TRUE, so a bad URL is recorded as a failure
// and an empty Endpoint lets the run go on.
Endpoint endpoint_of(std::string_view url) {
  auto endpoint = parse_endpoint(url);
  EXPECT_TRUE(endpoint.has_value()) << url;
  return endpoint.value_or(Endpoint{});
}

Endpoint aws(std::string_view region) {
  AwsConfig config;
  return resolve_endpoint(config, region).value();
}

std::vector<SigningCase> signing_cases() {
  Credentials plain{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", std::nullopt, "test", std::nullopt};
  // The double spaces in the token exercise trim_all: the signature must cover "token== with
  // spaces" with single ones. The plain credentials have no token, so x-amz-security-token is
  // absent there.
  Credentials session{"ASIAEXAMPLE", "secret/with+chars=", "FwoGZXIvYXdzE+/token==  with  spaces", "test",
                      std::nullopt};
  // Mixes reserved characters, UTF-8 sequences of two, three and four bytes, and "~._-", which
  // must stay as they are.
  const std::string tricky = "spa ce+plus%pct#hash?q&amp<lt=eq/slash\xC3\xBC\xE6\x97\xA5\xF0\x9F\x98\x80~._-";
  std::vector<SigningCase> cases;
  cases.push_back({"ListBuckets us-east-1", list_buckets_request(aws("us-east-1")), plain, "us-east-1"});
  cases.push_back({"ListBuckets session token", list_buckets_request(aws("eu-central-1")), session, "eu-central-1"});
  cases.push_back({"ListObjectsV2 virtual",
                   list_objects_v2_request(aws("eu-west-1"), AddressingStyle::Auto, "my-bucket", std::nullopt), plain,
                   "eu-west-1"});
  // The continuation token holds "/" and "=", which must appear in the query as %2F and %3D.
  cases.push_back({"ListObjectsV2 path with token",
                   list_objects_v2_request(aws("ap-southeast-2"), AddressingStyle::Path, "my.dotted.bucket",
                                           std::string("1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=")),
                   session, "ap-southeast-2"});
  // Auto puts the bucket in the path for a loopback address, and the port is part of the signed
  // host.
  cases.push_back(
      {"ListObjectsV2 loopback port",
       list_objects_v2_request(endpoint_of("http://127.0.0.1:45678"), AddressingStyle::Auto, "bucket", tricky), plain,
       "us-east-1"});
  // Combines a port, a base path and a bucket in the host name, all of which reach the signed host
  // or path.
  cases.push_back({"ListObjectsV2 virtual custom port",
                   list_objects_v2_request(endpoint_of("http://s3.example.test:8080/base/"), AddressingStyle::Virtual,
                                           "vbucket", std::string("a+b/c==")),
                   session, "us-west-2"});
  cases.push_back({"ListObjectsV2 china",
                   list_objects_v2_request(aws("cn-north-1"), AddressingStyle::Auto, "b-1", std::nullopt), plain,
                   "cn-north-1"});
  // Beyond the two listing requests: an object path with reserved and
  // non-ASCII bytes, repeated and empty query parameters.
  S3Request object = list_buckets_request(endpoint_of("https://s3.us-east-1.amazonaws.com"));
  // The path is encoded here, once, because sign_v4 takes it as it stands. "dir one/" becomes
  // "dir%20one/", with its slash kept.
  object.path = "/bucket/" + uri_encode("dir one/" + tricky, /*keep_slash=*/true);
  // Given out of order on purpose. The canonical order is Z, a=1, a=2, delimiter, empty, prefix:
  // upper case sorts before lower, and equal names sort by value.
  object.query = {{"prefix", tricky}, {"delimiter", "/"}, {"empty", ""}, {"a", "2"}, {"a", "1"}, {"Z", "upper"}};
  cases.push_back({"reserved and unicode", object, session, "sa-east-1"});
  return cases;
}

// Leaves the query out because the test hands it to the reference script as raw pairs, not in our
// own encoding.
std::string url_without_query(const S3Request& request) { return request.scheme + "://" + request.host + request.path; }

TEST(SigV4, AuthorizationEqualsBotocore) {
  const std::string when = "20261215T131826Z";
  auto cases = signing_cases();
  testing::TempDir dir;
  std::ostringstream input;
  for (const auto& c : cases) {
    // Starts as an array so that a request without a query is written as [] and not null. Pairs in
    // an array also keep the repeated "a", which an object would merge.
    nlohmann::json params = nlohmann::json::array();
    for (const auto& [name, value] : c.request.query) params.push_back({name, value});
    nlohmann::json request_json = {{"method", c.request.method},
                                   {"url", url_without_query(c.request)},
                                   {"params", params},
                                   {"access_key", c.credentials.access_key_id},
                                   {"secret_key", c.credentials.secret_access_key},
                                   {"region", c.region},
                                   {"timestamp", when}};
    request_json["token"] =
        c.credentials.session_token ? nlohmann::json(*c.credentials.session_token) : nlohmann::json();
    // dump() without indentation stays on one line, so each line of input is one case.
    input << request_json.dump() << "\n";
  }
  auto input_path = dir.write("requests.jsonl", input.str());
  auto output_path = (dir.path() / "signatures.txt").string();
  auto script = (testing::source_root() / "tools" / "sigv4_reference.py").string();
  std::string command = "/usr/bin/python3 '" + script + "' < '" + input_path + "' > '" + output_path + "'";
  // A missing interpreter or a failing script stops the test here, before any signature is
  // compared.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  std::ifstream output(output_path);
  for (const auto& c : cases) {
    std::string expected;
    // Signatures are matched to cases by position alone. A missing line therefore ends the test
    // instead of going on without a reference.
    ASSERT_TRUE(std::getline(output, expected)) << c.label;
    auto headers = sign_v4(c.request, c.credentials, c.region, when);
    ASSERT_EQ(headers.back().first, "authorization");
    EXPECT_EQ(headers.back().second, expected) << c.label;
  }
}

// Checks the returned list itself, which the comparison with botocore does not: that one looks
// only at the authorization header.
TEST(SigV4, SignsTheHeadersItSends) {
  Credentials session{"AKID", "secret", "token", "test", std::nullopt};
  auto request = list_buckets_request(aws("us-east-1"));
  auto headers = sign_v4(request, session, "us-east-1", "20261215T131826Z");
  // Sorted by name, as sign_v4 leaves them, and without host, which is signed but not returned.
  HeaderList expected_names = {{"x-amz-content-sha256", std::string(EMPTY_PAYLOAD_SHA256)},
                               {"x-amz-date", "20261215T131826Z"},
                               {"x-amz-security-token", "token"}};
  // Three headers plus authorization. Checked first because the next line steps back from the end
  // of the list.
  ASSERT_EQ(headers.size(), 4u);
  EXPECT_EQ(HeaderList(headers.begin(), headers.end() - 1), expected_names);
  EXPECT_EQ(headers.back().second.find("secret"), std::string::npos);
}

TEST(SigV4, EncodingAndRequestUrls) {
  // The two bytes of the accented letter are escaped one by one, as %C3%A9.
  EXPECT_EQ(uri_encode("a b+c%d/e~f\xC3\xA9", false), "a%20b%2Bc%25d%2Fe~f%C3%A9");
  EXPECT_EQ(uri_encode("a b/c", true), "a%20b/c");
  // Ties the constant that sign_v4 puts into each request to the hash function that should produce
  // it.
  EXPECT_EQ(sha256_hex(""), EMPTY_PAYLOAD_SHA256);
  EXPECT_EQ(amz_date(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000))), "20231114T221320Z");

  struct Case {
    std::string endpoint;
    AddressingStyle style;
    std::string bucket;
    std::string url;
  };
  // Auto puts the bucket in the host name unless the name has dots, capitals or underscores, or
  // the endpoint is loopback; then it goes in the path. An explicit style overrides this, even for
  // an IP address. "LocalHost:80" shows the host lower-cased and the default port dropped.
  const Case cases[] = {
      {"https://s3.eu-west-1.amazonaws.com", AddressingStyle::Auto, "bucket",
       "https://bucket.s3.eu-west-1.amazonaws.com/?encoding-type=url&list-type=2"},
      {"https://s3.eu-west-1.amazonaws.com", AddressingStyle::Auto, "dotted.bucket",
       "https://s3.eu-west-1.amazonaws.com/dotted.bucket?encoding-type=url&list-type=2"},
      {"https://s3.eu-west-1.amazonaws.com", AddressingStyle::Auto, "Upper_Case",
       "https://s3.eu-west-1.amazonaws.com/Upper_Case?encoding-type=url&list-type=2"},
      {"http://127.0.0.1:9000", AddressingStyle::Auto, "bucket",
       "http://127.0.0.1:9000/bucket?encoding-type=url&list-type=2"},
      {"http://LocalHost:80", AddressingStyle::Auto, "bucket", "http://localhost/bucket?encoding-type=url&list-type=2"},
      {"http://[::1]:9000", AddressingStyle::Auto, "bucket", "http://[::1]:9000/bucket?encoding-type=url&list-type=2"},
      {"https://minio.example.test", AddressingStyle::Auto, "bucket",
       "https://bucket.minio.example.test/?encoding-type=url&list-type=2"},
      {"https://s3.eu-west-1.amazonaws.com", AddressingStyle::Path, "bucket",
       "https://s3.eu-west-1.amazonaws.com/bucket?encoding-type=url&list-type=2"},
      {"http://127.0.0.1:9000/", AddressingStyle::Virtual, "bucket",
       "http://bucket.127.0.0.1:9000/?encoding-type=url&list-type=2"},
  };
  for (const auto& c : cases) {
    auto request = list_objects_v2_request(endpoint_of(c.endpoint), c.style, c.bucket, std::nullopt);
    EXPECT_EQ(request.url(), c.url) << c.endpoint << " " << c.bucket;
  }
  // In turn: no scheme, an unsupported scheme, no host, port zero, a port above 65535, user
  // information, an unclosed bracket and a space in the host.
  for (const char* bad : {"s3.amazonaws.com", "ftp://host", "http://", "http://host:0", "http://host:99999",
                          "http://user@host", "http://[::1", "http://ho st"}) {
    EXPECT_FALSE(parse_endpoint(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quarvix::s3client
