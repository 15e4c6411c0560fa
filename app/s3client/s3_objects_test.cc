// GetObject, listings under a prefix with a delimiter, and the inventory
// configuration call: the first two against the emulator, the last (which
// emulators lack) against a scripted server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/s3client/canned_http_server.h"
#include "app/s3client/s3_client.h"
#include "app/s3client/s3rver_process.h"
#include "app/s3client/test_support.h"

namespace quarvix::s3client {
namespace {

using testing::CannedHttpServer;
using testing::CannedResponse;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using testing::loopback_environment;

// A back-off unit of one millisecond keeps the tests that provoke retries, such as the one
// answered with SlowDown, from spending real time waiting.
ClientOptions fast_options() {
  ClientOptions options;
  options.backoff_unit = std::chrono::milliseconds(1);
  options.http.stall_timeout = std::chrono::seconds(1);
  return options;
}

// Fixture with one bucket holding a large object and three small manifests under inv/photos/cfg/.
// SetUp fills it before each test, so a test only has to build a client against
// server_.endpoint().
class EmulatorObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.add_bucket("reports");
    // 3 MiB of varied bytes: many pieces, and more than a small body limit.
    for (uint32_t i = 0; i < (3u << 20); ++i) big_ += static_cast<char>((i * 7919u) >> 3);
    // The space and the plus in this key are deliberate: both change meaning if a path or a
    // listing is encoded or decoded by the wrong rules, so the tests that use the key also check
    // the encoding.
    server_.add_object_bytes("reports", "inv/photos/cfg/data/big file+1.bin", big_, "0", 1765760400);
    for (auto folder : {"2026-12-14T01-00Z", "2026-12-15T01-00Z", "hive"}) {
      server_.add_object_bytes("reports", std::string("inv/photos/cfg/") + folder + "/manifest.json", "{}", "0",
                               1765760400);
    }
    // The bucket and objects are registered before the start. An empty string means success; a
    // failure here is fatal, so gtest skips the test body instead of running it without a server.
    ASSERT_EQ(server_.start(), "");
  }

  testing::S3rverProcess server_;
  testing::TempDir home_;
  // Expected content of the large object, 3145728 bytes. The product that generates it exceeds 32
  // bits, which is well defined because the arithmetic is unsigned and wraps.
  std::string big_;
};

TEST_F(EmulatorObjects, GetObjectStreamsTheWholeBodyPastTheBodyLimit) {
  ClientOptions options = fast_options();
  // The limit is 1 MiB and the object 3 MiB, so the download can succeed only if a streamed body
  // is not held to this limit.
  options.http.max_body_bytes = 1 << 20;
  S3Session session(options);
  auto env = loopback_environment(home_, server_.endpoint());
  S3Client client(load_aws_config("default", env), session, env);
  std::string got;
  int pieces = 0;
  // The receiver gets the body in pieces and copies each one before returning. Returning true asks
  // for the next piece.
  auto result = client.get_object("reports", "inv/photos/cfg/data/big file+1.bin", [&](std::span<const char> bytes) {
    got.append(bytes.data(), bytes.size());
    ++pieces;
    return true;
  });
  ASSERT_TRUE(result) << result.error().debug();
  EXPECT_EQ(got.size(), big_.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 3 MiB, as
  // EXPECT_EQ would.
  EXPECT_TRUE(got == big_);
  // More than one call shows that the body was passed on as it arrived and not gathered into a
  // single buffer first.
  EXPECT_GT(pieces, 1);

  // The receiver may end the transfer; a missing key is the service's error.
  auto refused =
      client.get_object("reports", "inv/photos/cfg/data/big file+1.bin", [](std::span<const char>) { return false; });
  ASSERT_FALSE(refused);
  // A receiver that returns false makes the whole call fail, so a caller that stops early on
  // purpose must expect an error and not a short success.
  EXPECT_THAT(refused.error().message, HasSubstr("the receiver did not take the body"));
  std::string body;
  auto missing = client.get_object("reports", "nothing/here", [&](std::span<const char> bytes) {
    body.append(bytes.data(), bytes.size());
    return true;
  });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "NoSuchKey");
  EXPECT_EQ(body, "");  // an error body is not handed on
}

TEST_F(EmulatorObjects, ADelimiterRollsKeysUpIntoCommonPrefixes) {
  S3Session session(fast_options());
  auto env = loopback_environment(home_, server_.endpoint());
  S3Client client(load_aws_config("default", env), session, env);
  std::vector<std::string> keys, prefixes;
  // Entries and common prefixes arrive through separate callbacks. With the delimiter,
  // inv/photos/cfg/hive/manifest.json is cut after the first slash that follows the prefix and is
  // reported as inv/photos/cfg/hive/.
  auto result = client.list_objects(
      "reports", ListFilter{"inv/photos/cfg/", "/"}, [&](ObjectEntry&& entry) { keys.push_back(*entry.key); },
      [&](std::string&& prefix) { prefixes.push_back(std::move(prefix)); });
  ASSERT_TRUE(result) << result.error().debug();
  // Each key under this prefix has a further slash, so each is rolled up and none is left to
  // report as an entry.
  EXPECT_TRUE(keys.empty());
  // Sorting makes the check independent of the order in which the prefixes were handed over.
  std::sort(prefixes.begin(), prefixes.end());
  EXPECT_THAT(prefixes, ElementsAre("inv/photos/cfg/2026-12-14T01-00Z/", "inv/photos/cfg/2026-12-15T01-00Z/",
                                    "inv/photos/cfg/data/", "inv/photos/cfg/hive/"));
  keys.clear();
  // Without a delimiter nothing is rolled up, and the prefix callback may be null.
  ASSERT_TRUE(client.list_objects(
      "reports", ListFilter{"inv/photos/cfg/data/", ""}, [&](ObjectEntry&& entry) { keys.push_back(*entry.key); },
      nullptr));
  // The listing request asks for URL-encoded keys, so this also checks that the client decodes
  // them: the space and the plus must come back as themselves.
  EXPECT_THAT(keys, ElementsAre("inv/photos/cfg/data/big file+1.bin"));
}

// One page at a time, as a caller that splits a bucket into key ranges asks
// for them: a range starts after a key, a page holds at most max-keys
// entries, and the token of a truncated page leads on within the same range.
TEST(EmulatorPages, StartAfterMaxKeysAndPrefixShapeOnePage) {
  testing::S3rverProcess server;
  server.add_bucket("logs");
  // The keys are written in ascending byte order, the order the expected pages below rely on.
  for (auto key : {"app/2026-12-01/0001.json", "app/2026-12-01/0002.json", "app/2026-12-02/0001.json",
                   "app/2026-12-02/0002.json", "app/2026-12-03/0001.json", "web/2026-12-01/0001.json"}) {
    server.add_object("logs", key, 1765760400);
  }
  ASSERT_EQ(server.start(), "");
  testing::TempDir home;
  S3Session session(fast_options());
  auto env = loopback_environment(home, server.endpoint());
  S3Client client(load_aws_config("default", env), session, env);
  auto keys_of = [](const ListObjectsPage& page) {
    std::vector<std::string> keys;
    for (const auto& entry : page.contents) keys.push_back(*entry.key);
    return keys;
  };
  struct Case {
    const char* label;
    // Positional values: prefix, delimiter, start-after, max-keys. A max-keys of 0 leaves the page
    // size to the service.
    ListFilter filter;
    std::vector<std::string> first_page;
    bool truncated;
    std::vector<std::string> second_page;  // after the first page's token
  };
  // The start key is exclusive and need not exist. For example, 0001.jsonx sorts after 0001.json,
  // which it extends, and before 0002.json, so that range begins at 0002.json and its first page
  // of two ends with the next day's 0001.json.
  const Case cases[] = {
      {"two keys a page",
       {"", "", "", 2},
       {"app/2026-12-01/0001.json", "app/2026-12-01/0002.json"},
       true,
       {"app/2026-12-02/0001.json", "app/2026-12-02/0002.json"}},
      {"after a key",
       {"", "", "app/2026-12-02/0001.json", 0},
       {"app/2026-12-02/0002.json", "app/2026-12-03/0001.json", "web/2026-12-01/0001.json"},
       false,
       {}},
      {"after a key that is no key, two a page",
       {"", "", "app/2026-12-01/0001.jsonx", 2},
       {"app/2026-12-01/0002.json", "app/2026-12-02/0001.json"},
       true,
       {"app/2026-12-02/0002.json", "app/2026-12-03/0001.json"}},
      {"under a prefix, after a key",
       {"app/", "", "app/2026-12-02/0002.json", 0},
       {"app/2026-12-03/0001.json"},
       false,
       {}},
      {"after every key", {"", "", "z", 0}, {}, false, {}},
  };
  for (const auto& c : cases) {
    // No token means the first page of the range.
    auto page = client.list_objects_page("logs", c.filter, std::nullopt);
    ASSERT_TRUE(page) << c.label << ": " << page.error().debug();
    EXPECT_EQ(keys_of(*page), c.first_page) << c.label;
    EXPECT_EQ(page->is_truncated, c.truncated) << c.label;
    if (!page->is_truncated) continue;
    // The same filter goes along with the token, so the page size and the range still hold on the
    // second page.
    auto next = client.list_objects_page("logs", c.filter, page->next_continuation_token);
    ASSERT_TRUE(next) << c.label << ": " << next.error().debug();
    EXPECT_EQ(keys_of(*next), c.second_page) << c.label;
  }
}

std::string error_body(const std::string& code) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>no</Message></Error>";
}

// Builds one page with a configuration for each character of `ids`: "ab" yields two, with the Ids
// a and b. An empty `next_token` makes it the last page; otherwise the token is inserted without
// XML escaping, so pass one that needs none.
std::string configurations_page(const std::string& ids, const std::string& next_token) {
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListInventoryConfigurationsResult>";
  for (char id : ids) {
    // The leading std::string is needed: adding a char to a plain literal would move the pointer
    // instead of appending the character.
    body += std::string("<InventoryConfiguration><Id>") + id +
            "</Id><IsEnabled>true</IsEnabled><Destination><S3BucketDestination><AccountId>1</AccountId>"
            "<Bucket>arn:aws:s3:::reports</Bucket><Format>CSV</Format><Prefix>inv</Prefix>"
            "</S3BucketDestination></Destination><IncludedObjectVersions>Current</IncludedObjectVersions>"
            "<OptionalFields><Field>Size</Field><Field>LastModifiedDate</Field></OptionalFields>"
            "<Schedule><Frequency>Daily</Frequency></Schedule></InventoryConfiguration>";
  }
  body += "<IsTruncated>" + std::string(next_token.empty() ? "false" : "true") + "</IsTruncated>";
  if (!next_token.empty()) body += "<NextContinuationToken>" + next_token + "</NextContinuationToken>";
  return body + "</ListInventoryConfigurationsResult>";
}

// Fixture for scripted servers. The session lives for the whole test, while client() builds a new
// client for whichever server it is given.
class CannedConfigurations : public ::testing::Test {
 protected:
  S3Client client(const CannedHttpServer& server) {
    env_ = loopback_environment(home_, server.endpoint());
    return S3Client(load_aws_config("default", env_), session_, env_);
  }
  testing::TempDir home_;
  // Overwritten by each call of client(), and a member so that it outlives that call.
  Environment env_;
  S3Session session_{fast_options()};
};

TEST_F(CannedConfigurations, PagesAreFollowedWithTheirToken) {
  // The token holds a slash and a plus, which must be percent-encoded when it is sent back in the
  // query.
  CannedHttpServer server({CannedResponse::http(200, configurations_page("ab", "t/1+")),
                           CannedResponse::http(200, configurations_page("c", ""))});
  auto configurations = client(server).list_inventory_configurations("photos");
  ASSERT_TRUE(configurations) << configurations.error().debug();
  ASSERT_EQ(configurations->size(), 3u);
  const auto& first = (*configurations)[0];
  EXPECT_EQ(first.id, "a");
  EXPECT_TRUE(first.enabled);
  EXPECT_EQ(first.destination_bucket, "arn:aws:s3:::reports");
  EXPECT_EQ(first.destination_prefix, "inv");
  EXPECT_EQ(first.format, "CSV");
  EXPECT_EQ(first.account_id, "1");
  EXPECT_EQ(first.included_object_versions, "Current");
  EXPECT_THAT(first.optional_fields, ElementsAre("Size", "LastModifiedDate"));
  EXPECT_EQ(first.frequency, "Daily");
  EXPECT_EQ((*configurations)[2].id, "c");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // A parameter without a value is still written with its equals sign.
  EXPECT_THAT(requests[0], ::testing::StartsWith("GET /photos?inventory= HTTP/1.1"));
  // The query is sorted by name, so the token comes before inventory although the request builder
  // adds it after. A bare plus could be read as a space, hence %2B.
  EXPECT_THAT(requests[1], ::testing::StartsWith("GET /photos?continuation-token=t%2F1%2B&inventory= HTTP/1.1"));
}

TEST_F(CannedConfigurations, RefusalsAndLoopsAreErrors) {
  // An empty `code` is still compared, which pins that errors found by the client itself carry no
  // service code. An empty `message` is not compared.
  struct Case {
    std::vector<CannedResponse> script;
    std::string code;
    std::string message;
  };
  // The last case answers two requests with the same next token. Following it again would never
  // finish, so the client has to notice the repeat and fail.
  std::vector<Case> cases = {
      {{CannedResponse::http(403, error_body("AccessDenied"))}, "AccessDenied", ""},
      {{CannedResponse::http(501, error_body("NotImplemented"))}, "NotImplemented", ""},
      {{CannedResponse::http(200, "<ListBucketResult/>")}, "", "expected a ListInventoryConfigurationsResult document"},
      {{CannedResponse::http(200, configurations_page("a", "same")),
        CannedResponse::http(200, configurations_page("b", "same"))},
       "",
       "the inventory configuration pages do not end"},
  };
  for (const auto& c : cases) {
    CannedHttpServer server(c.script);
    auto configurations = client(server).list_inventory_configurations("photos");
    ASSERT_FALSE(configurations) << c.code << c.message;
    EXPECT_EQ(configurations.error().code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(configurations.error().message, c.message);
    }
  }
}

TEST_F(CannedConfigurations, GetObjectRetriesOnlyBeforeTheFirstByte) {
  // A throttled first attempt is tried again; a body cut short after bytes went out is not.
  CannedHttpServer server({CannedResponse::http(503, error_body("SlowDown")), CannedResponse::http(200, "whole"),
                           CannedResponse::partial(CannedResponse::Kind::CutShort),
                           CannedResponse::http(200, "never asked for")});
  S3Client s3 = client(server);
  std::string got;
  auto append = [&](std::span<const char> bytes) {
    got.append(bytes.data(), bytes.size());
    return true;
  };
  ASSERT_TRUE(s3.get_object("reports", "a/b c", append));
  // An exact match also shows that the body of the 503 answer never reached the receiver.
  EXPECT_EQ(got, "whole");
  got.clear();
  auto cut = s3.get_object("reports", "a/b c", append);
  ASSERT_FALSE(cut);
  // The bytes received before the cut stay with the receiver. A second attempt would append the
  // object from its start behind them, so the call fails instead and the caller must discard what
  // it got.
  EXPECT_EQ(got, "<ListBucketResult>");
  auto requests = server.requests();
  // Two requests belong to the first call and one to the second; the fourth scripted answer stays
  // unused.
  ASSERT_EQ(requests.size(), 3u);
  // In a key the slash stays a path separator while the space becomes %20.
  EXPECT_THAT(requests[0], ::testing::StartsWith("GET /reports/a/b%20c HTTP/1.1"));
}

}  // namespace
}  // namespace quarvix::s3client
