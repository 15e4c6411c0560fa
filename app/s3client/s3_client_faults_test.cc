// Failures an emulator cannot produce, from a scripted loopback server:
// region redirects, throttling, server errors, stalls, cut-short and
// malformed bodies, and paging that fails half-way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>

#include "app/s3client/canned_http_server.h"
#include "app/s3client/s3client.h"
#include "app/s3client/test_support.h"

namespace quarvix::s3client {
namespace {

using testing::CannedHttpServer;
using testing::CannedResponse;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using testing::lines_of;

// Builds a listing page body. A non-empty next_token does two things at once: it sets IsTruncated
// to true and adds the token element. Keys go in verbatim, with no XML escaping, so a key with
// markup characters must arrive already encoded.
std::string page(const std::vector<std::string>& keys, const std::string& next_token = "", bool url_encoded = false) {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
  body += "<Name>b</Name><IsTruncated>" + std::string(next_token.empty() ? "false" : "true") + "</IsTruncated>";
  if (!next_token.empty()) body += "<NextContinuationToken>" + next_token + "</NextContinuationToken>";
  // Marks the keys as URL-encoded. The flag only adds this element; the caller has to pass keys
  // that really are encoded.
  if (url_encoded) body += "<EncodingType>url</EncodingType>";
  for (const auto& key : keys) {
    body += "<Contents><Key>" + key + "</Key><LastModified>2023-11-14T22:13:20.250Z</LastModified></Contents>";
  }
  return body + "</ListBucketResult>";
}

// extra is raw XML placed beside Code and Message, which lets a test add an element such as
// Region.
std::string error_body(const std::string& code, const std::string& message, const std::string& extra = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>" + message +
         "</Message>" + extra + "<RequestId>1</RequestId></Error>";
}

// The credential scope region of a recorded request.
std::string signed_region(const std::string& request) {
  // The scope reads Credential=KEY/DATE/REGION/..., so the region lies between the second and
  // third slash after this point. For KEY/20231114/eu-west-1/s3/aws4_request the result is
  // eu-west-1. The access key itself must not contain a slash, or the count shifts.
  auto at = request.find("Credential=");
  // An unsigned request gives an empty string, which no expected region equals, so the comparison
  // in the test fails clearly.
  if (at == std::string::npos) return "";
  auto slash1 = request.find('/', at);
  auto slash2 = request.find('/', slash1 + 1);
  auto slash3 = request.find('/', slash2 + 1);
  return request.substr(slash2 + 1, slash3 - slash2 - 1);
}

// Gives each test its own empty home directory and its own session, so a region remembered in one
// test cannot reach the next. Tests that need other options build a local session and still use
// environment().
class FaultTest : public ::testing::Test {
 protected:
  Environment environment(const CannedHttpServer& server) const {
    Environment env;
    // Points the lookup of .aws files at the temporary directory, so the configuration of the
    // machine running the tests plays no part.
    env.set("HOME", home_.path().string());
    env.set("AWS_ACCESS_KEY_ID", "AKIDCANNED");
    env.set("AWS_SECRET_ACCESS_KEY", "canned-secret");
    env.set("AWS_ENDPOINT_URL", server.endpoint());
    // The proxy variables name a loopback port that is not the scripted server, while NO_PROXY
    // exempts the server's address. A client that ignored NO_PROXY would send its request
    // elsewhere, and the request counts would not match.
    env.set("HTTPS_PROXY", "http://127.0.0.1:9");
    env.set("HTTP_PROXY", "http://127.0.0.1:9");
    env.set("NO_PROXY", "127.0.0.1,localhost");
    return env;
  }
  static ClientOptions fast_options() {
    ClientOptions options;
    // With a unit of one millisecond, retries cost almost no time. The stall timeout below is
    // short for the same reason: a stalled case waits it out once per attempt.
    options.backoff_unit = std::chrono::milliseconds(1);
    options.http.stall_timeout = std::chrono::seconds(1);
    return options;
  }
  // Lists bucket "b" and returns the printed lines.
  std::vector<std::string> list(const CannedHttpServer& server, std::vector<S3Object>& records,
                                const Environment* env = nullptr) {
    ::testing::internal::CaptureStdout();
    // The listing reports through stdout as well as through its return value, so both are
    // collected here. Without env, the default environment for this server is used.
    records = get_all_objects("b", "default", session_, env ? *env : environment(server));
    return lines_of(::testing::internal::GetCapturedStdout());
  }

  testing::TempDir home_;
  S3Session session_{fast_options()};
};

// Two listings run on one session against three answers. The first listing uses up the redirect
// and the page after it; the second must go straight to the region learned by the first.
TEST_F(FaultTest, PermanentRedirectIsFollowedOnceAndRemembered) {
  CannedHttpServer server({
      CannedResponse::http(301, error_body("PermanentRedirect", "Use the bucket's region."),
                           {"x-amz-bucket-region: eu-west-1"}),
      CannedResponse::http(200, page({"first"})),
      CannedResponse::http(200, page({"second"})),
  });
  std::vector<S3Object> records;
  auto printed = list(server, records);
  // The timestamp in page(), 2023-11-14T22:13:20.250Z, is 1700000000 seconds after the epoch, and
  // its .250 becomes 250000000 nanoseconds.
  EXPECT_THAT(printed, ElementsAre("Name: Some(\"first\"), Date: Some(DateTime { seconds: 1700000000, "
                                   "subsecond_nanos: 250000000 })"));
  // Overwrites records, so the checks below see the second listing alone.
  list(server, records);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "second");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // No region configured anywhere: the first request is signed for us-east-1.
  EXPECT_EQ(signed_region(requests[0]), "us-east-1");
  EXPECT_EQ(signed_region(requests[1]), "eu-west-1");
  // This is the check that proves the region was remembered. The request count alone would not,
  // since a request signed for us-east-1 would also have received the third answer.
  EXPECT_EQ(signed_region(requests[2]), "eu-west-1");
  // One connection serves both listings of the run.
  EXPECT_EQ(server.connections(), 1);
}

// The 400 answer carries no region header, so the new region has to come from the error body. The
// message names both the wrong and the right region, while the Region element holds just the right
// one.
TEST_F(FaultTest, AuthorizationHeaderMalformedNamingARegionIsFollowed) {
  CannedHttpServer server({
      CannedResponse::http(400, error_body("AuthorizationHeaderMalformed",
                                           "The region 'ap-south-1' is wrong; expecting "
                                           "'ca-central-1'",
                                           "<Region>ca-central-1</Region>")),
      CannedResponse::http(200, page({"k"})),
  });
  auto env = environment(server);
  // Makes the first request carry a configured region, unlike the redirect test above, where the
  // default applies.
  env.set("AWS_REGION", "ap-south-1");
  std::vector<S3Object> records;
  list(server, records, &env);
  EXPECT_EQ(records.size(), 1u);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(signed_region(requests[0]), "ap-south-1");
  EXPECT_EQ(signed_region(requests[1]), "ca-central-1");
}

// The second redirect names yet another region and must come back as the error. If it were
// followed too, the third answer would turn up as a record named "never".
TEST_F(FaultTest, ARedirectIsFollowedOnlyOnce) {
  CannedHttpServer server({
      CannedResponse::http(301, error_body("PermanentRedirect", "Elsewhere."), {"x-amz-bucket-region: eu-west-1"}),
      CannedResponse::http(301, error_body("PermanentRedirect", "Elsewhere again."),
                           {"x-amz-bucket-region: us-west-2"}),
      CannedResponse::http(200, page({"never"})),
  });
  std::vector<S3Object> records;
  auto printed = list(server, records);
  EXPECT_TRUE(records.empty());
  EXPECT_THAT(printed, ElementsAre("Failed to retrieve objects. Error: ServiceError { status: 301, code: "
                                   "\"PermanentRedirect\", message: \"Elsewhere again.\" }"));
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(FaultTest, ThrottlingIsRetriedThenSucceeds) {
  CannedHttpServer server({
      CannedResponse::http(503, error_body("SlowDown", "Please reduce your request rate.")),
      CannedResponse::http(200, page({"k"})),
  });
  std::vector<S3Object> records;
  auto printed = list(server, records);
  EXPECT_EQ(records.size(), 1u);
  // The single line is the record's. The throttled attempt leaves no trace in the output once a
  // later attempt succeeds.
  EXPECT_EQ(printed.size(), 1u);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(FaultTest, RetriesEndAfterThreeAttempts) {
  struct Case {
    const char* label;
    // The answer given to each of the first three attempts.
    CannedResponse response;
    // Holds the whole line for service errors, but stops at the opening bracket for
    // DispatchFailure, so the wording of the transport error is left open.
    const char* line_start;
  };
  const Case cases[] = {
      {"internal error", CannedResponse::http(500, error_body("InternalError", "We encountered an internal error.")),
       "Failed to retrieve objects. Error: ServiceError { status: 500, code: \"InternalError\", message: \"We "
       "encountered an internal error.\" }"},
      {"stall", CannedResponse::partial(CannedResponse::Kind::Stall),
       "Failed to retrieve objects. Error: DispatchFailure("},
      {"cut short", CannedResponse::partial(CannedResponse::Kind::CutShort),
       "Failed to retrieve objects. Error: DispatchFailure("},
      {"bad gateway without a body", CannedResponse::http(502, ""),
       "Failed to retrieve objects. Error: ServiceError { status: 502, code: \"\", message: \"HTTP status 502 without "
       "an S3 error body\" }"},
  };
  for (const auto& c : cases) {
    // The fourth answer is a good page. A client that made one attempt too many would return the
    // record "too late" and fail the checks on the records and the request count.
    CannedHttpServer server({c.response, c.response, c.response, CannedResponse::http(200, page({"too late"}))});
    std::vector<S3Object> records;
    auto printed = list(server, records);
    EXPECT_TRUE(records.empty()) << c.label;
    ASSERT_EQ(printed.size(), 1u) << c.label;
    EXPECT_THAT(printed[0], StartsWith(c.line_start)) << c.label;
    EXPECT_EQ(server.requests().size(), 3u) << c.label;
  }
}

// Waits until the server has seen `count` requests.
void wait_for_requests(const CannedHttpServer& server, size_t count) {
  // The deadline keeps a client that never sends anything from hanging the test; the loop then
  // ends and the assertion reports the shortfall.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (server.requests().size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A fatal assertion leaves only this helper, not the calling test, which carries on with its
  // next statement.
  ASSERT_GE(server.requests().size(), count);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A stop request ends a listing at once wherever it waits: in a transfer the
// server has stopped feeding (its stall timeout is 30 s), in a back-off wait
// (up to 100 s here), or in the bucket list. A stopped object listing ends
// without an error line; nothing is asked for after it.
TEST_F(FaultTest, StopEndsAStalledTransferABackOffAndTheBucketList) {
  struct Case {
    const char* label;
    CannedResponse response;
    // Selects list_all_buckets instead of list_all_objects. The two report a stop differently, as
    // the checks at the end of the loop show.
    bool buckets;
  };
  const Case cases[] = {
      {"stalled object page", CannedResponse::partial(CannedResponse::Kind::Stall), false},
      {"back-off after throttling", CannedResponse::http(503, error_body("SlowDown", "Reduce your request rate.")),
       false},
      {"stalled bucket list", CannedResponse::partial(CannedResponse::Kind::Stall), true},
  };
  for (const auto& c : cases) {
    ClientOptions options;  // the service's own timeouts and back-off
    // Makes the back-off wait long enough that a prompt end can hardly be put down to the wait
    // having run out.
    options.backoff_unit = std::chrono::seconds(100);
    S3Session session(options);
    CannedHttpServer server({c.response, c.response, c.response});
    const Environment env = environment(server);
    std::stop_source stop;
    ::testing::internal::CaptureStdout();
    // The listing runs on its own thread so that this one can stop it. The future is declared
    // after the session, server, env and stop source it refers to, so on an early return it is
    // destroyed first, and its destructor waits for the thread while those objects still exist.
    auto listed = std::async(std::launch::async, [&]() -> S3Result<void> {
      if (c.buckets) {
        auto buckets = list_all_buckets("default", session, env, stop.get_token());
        // Keeps just the error of the bucket list, so that both kinds of listing fit the one
        // S3Result<void> return type.
        if (!buckets) return std::unexpected(buckets.error());
        return {};
      }
      return list_all_objects(
          "b", "default", session, env, [](S3Object&&) {}, stop.get_token());
    });
    // The stop must arrive while a request is under way or after its answer. Stopping before the
    // first request would test none of the waits.
    wait_for_requests(server, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the stall or the wait
    const auto stopped_at = std::chrono::steady_clock::now();
    stop.request_stop();
    // The wait is bounded, so a listing that ignores the stop is reported under its label here
    // instead of first blocking in get() below.
    ASSERT_EQ(listed.wait_for(std::chrono::seconds(5)), std::future_status::ready) << c.label;
    // The bound is far below the 30 s stall timeout, so a listing that ended by timing out would
    // not pass.
    EXPECT_LT(seconds_since(stopped_at), 1.5) << c.label;
    auto result = listed.get();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.label;
    // A stopped bucket list returns the Stopped error, while a stopped object listing counts as a
    // success. A caller of list_all_objects therefore cannot tell from the result alone that the
    // listing is incomplete.
    if (c.buckets) {
      ASSERT_FALSE(result.has_value()) << c.label;
      EXPECT_EQ(result.error().kind, S3Error::Kind::Stopped) << c.label;
    } else {
      EXPECT_TRUE(result.has_value()) << c.label << ": " << result.error().debug();
    }
    // Two are allowed because the back-off is drawn at random from zero upwards: a very short draw
    // can let a second attempt out before the stop arrives.
    EXPECT_LE(server.requests().size(), 2u) << c.label;
  }
}

// Page one succeeds and carries a token, so the 403 answers the request for page two. The error's
// page counts from 1, hence 2.
TEST_F(FaultTest, AFailedListingNamesThePageThatFailedAndItsReason) {
  CannedHttpServer server({
      CannedResponse::http(200, page({"one"}, "token-2")),
      CannedResponse::http(403, error_body("AccessDenied", "Access Denied")),
  });
  std::vector<std::string> keys;
  ::testing::internal::CaptureStdout();
  // Calls the streaming form directly, because it returns the error that get_all_objects merely
  // prints. Each record reaches the callback before the next page is known to be good.
  auto listed = list_all_objects("b", "default", session_, environment(server),
                                 [&](S3Object&& object) { keys.push_back(object.name); });
  auto printed = lines_of(::testing::internal::GetCapturedStdout());
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().page, 2);
  EXPECT_EQ(listed.error().reason(), "AccessDenied: Access Denied");
  EXPECT_THAT(keys, ElementsAre("one"));  // what came before the failure is kept
  EXPECT_THAT(printed.back(), StartsWith("Failed to retrieve objects. Error: ServiceError { status: 403"));
}

TEST(S3ErrorReason, ACodeAndItsMessageElseTheMessage) {
  EXPECT_EQ(S3Error::service(403, "AccessDenied", "Access Denied").reason(), "AccessDenied: Access Denied");
  // With an empty code the message stands alone, without a leading colon.
  EXPECT_EQ(S3Error::service(502, "", "HTTP status 502 without an S3 error body").reason(),
            "HTTP status 502 without an S3 error body");
  EXPECT_EQ(S3Error::config("no credentials for profile \"p\"").reason(), "no credentials for profile \"p\"");
  // Stopped prints as a bare word, although the error also carries a message.
  EXPECT_EQ(S3Error::stopped().debug(), "Stopped");
}

// Each body arrives complete with status 200, so asking again is not expected to help. The second
// answer is a good page that would yield a record if the client did retry. The bodies are, in
// turn, unclosed XML, a different root element, and a truncated page with no token to go on with.
TEST_F(FaultTest, UnreadableBodiesAreNotRetried) {
  const std::pair<std::string, std::string> cases[] = {
      {"<ListBucketResult><Contents><Key>a</Key>", "Failed to retrieve objects. Error: ResponseError(\"malformed XML"},
      {"<ListAllMyBucketsResult/>",
       "Failed to retrieve objects. Error: ResponseError(\"expected a ListBucketResult document\")"},
      {"<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>",
       "Failed to retrieve objects. Error: ResponseError(\"a truncated listing page without a "
       "NextContinuationToken\")"},
  };
  for (const auto& [body, line_start] : cases) {
    CannedHttpServer server({CannedResponse::http(200, body), CannedResponse::http(200, page({"k"}))});
    std::vector<S3Object> records;
    auto printed = list(server, records);
    // The first body contains a finished Key before it breaks off, yet no record may come out of a
    // page that cannot be read to its end.
    EXPECT_TRUE(records.empty()) << body;
    ASSERT_EQ(printed.size(), 1u) << body;
    EXPECT_THAT(printed[0], StartsWith(line_start));
    EXPECT_EQ(server.requests().size(), 1u) << body;
  }
}

TEST_F(FaultTest, PagesFollowTheContinuationTokenOnOneConnection) {
  CannedHttpServer server({
      CannedResponse::http(200, page({"a", "b"}, "tok+en/1==")),
      CannedResponse::http(200, page({"c%2Bd+e%3C", "f"}, "", /*url_encoded=*/true)),
  });
  std::vector<S3Object> records;
  auto printed = list(server, records);
  std::vector<std::string> names;
  for (const auto& record : records) names.push_back(record.name);
  // On the second page %2B becomes a plus, the bare plus a space and %3C a less-than sign, so
  // "c%2Bd+e%3C" reads "c+d e<".
  EXPECT_THAT(names, ElementsAre("a", "b", "c+d e<", "f"));
  EXPECT_EQ(printed.size(), 4u);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[0], StartsWith("GET /b?encoding-type=url&list-type=2 HTTP/1.1\r\n"));
  // The token goes back percent-encoded: the plus as %2B, the slash as %2F and each equals sign as
  // %3D. A bare plus could be read as a space. The parameters stand in name order, which puts
  // continuation-token first.
  EXPECT_THAT(requests[1],
              StartsWith("GET /b?continuation-token=tok%2Ben%2F1%3D%3D&encoding-type=url&list-type=2 HTTP/1.1\r\n"));
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(FaultTest, AFailureAfterSomePagesKeepsTheirRecords) {
  CannedHttpServer server({
      CannedResponse::http(200, page({"a", "b"}, "next")),
      CannedResponse::http(403, error_body("AccessDenied", "Access Denied")),
  });
  std::vector<S3Object> records;
  auto printed = list(server, records);
  ASSERT_EQ(records.size(), 2u);
  // Two record lines and then the failure line. The returned vector holds the two records and
  // gives no sign that the listing is incomplete.
  EXPECT_EQ(printed.size(), 3u);
  EXPECT_EQ(printed.back(),
            "Failed to retrieve objects. Error: ServiceError { status: 403, code: \"AccessDenied\", message: \"Access "
            "Denied\" }");
}

// A service that never ends a listing: the bucket's listing stops with a clear
// line and keeps what it got, whether tokens come back or are ever new.
TEST_F(FaultTest, AListingThatWouldLoopEndsWithALine) {
  struct Case {
    const char* label;
    // In the first case the tokens run t1, t2, t1, so comparing each one with just its predecessor
    // would miss the repeat. In the second they are all different, and the page cap alone can end
    // the listing.
    std::vector<CannedResponse> script;
    // Set to 1000 in the first case, so the cap cannot be what ends it after three pages.
    int max_pages;
    size_t records;
    const char* line;
  };
  const Case cases[] = {
      {"a token seen two pages before",
       {CannedResponse::http(200, page({"a"}, "t1")), CannedResponse::http(200, page({"b"}, "t2")),
        CannedResponse::http(200, page({"c"}, "t1")), CannedResponse::http(200, page({"never"}))},
       1000,
       3,
       "Failed to retrieve objects. Error: ResponseError(\"the listing repeated a continuation token after 3 pages; "
       "the bucket is listed in part\")"},
      {"new tokens beyond the page cap",
       {CannedResponse::http(200, page({"a"}, "t1")), CannedResponse::http(200, page({"b"}, "t2")),
        CannedResponse::http(200, page({"c"}, "t3")), CannedResponse::http(200, page({"never"}))},
       3,
       3,
       "Failed to retrieve objects. Error: ResponseError(\"the listing did not end after 3 pages; the bucket is "
       "listed in part\")"},
  };
  for (const Case& c : cases) {
    CannedHttpServer server(c.script);
    ClientOptions options = fast_options();
    options.max_pages = c.max_pages;
    // Each case needs its own session because the page cap is part of the options given at
    // construction.
    S3Session session(options);
    ::testing::internal::CaptureStdout();
    auto records = get_all_objects("b", "default", session, environment(server));
    auto printed = lines_of(::testing::internal::GetCapturedStdout());
    // The third page is delivered before the listing gives up, so "c" counts as well.
    EXPECT_EQ(records.size(), c.records) << c.label;
    ASSERT_FALSE(printed.empty()) << c.label;
    EXPECT_EQ(printed.back(), c.line) << c.label;
    EXPECT_EQ(server.requests().size(), 3u) << c.label;
  }
}

TEST_F(FaultTest, VirtualHostedRequestsNameTheBucketInTheHost) {
  CannedHttpServer server({CannedResponse::http(200, page({"k"}))});
  ClientOptions options = fast_options();
  // The host and port before the address are left empty, which matches any target. Connections
  // meant for b.s3.example.test therefore reach the scripted server without a name lookup, while
  // the request still carries the original host.
  options.http.connect_to = {"::127.0.0.1:" + std::to_string(server.port())};
  S3Session steered(options);
  auto env = environment(server);
  env.set("AWS_ENDPOINT_URL", "http://s3.example.test:8080");
  env.set("AWS_SESSION_TOKEN", "session-token");
  // The entry example.test has to cover the subdomain b.s3.example.test too; otherwise the request
  // would go to the unused proxy port.
  env.set("NO_PROXY", "127.0.0.1,localhost,example.test");
  // addressing_style is indented because it is a nested setting under s3.
  home_.write(".aws/config", "[default]\ns3 =\n  addressing_style = virtual\n");
  ::testing::internal::CaptureStdout();
  auto records = get_all_objects("b", "default", steered, env);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(records.size(), 1u);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The path is a bare slash here, where the path-style tests above have /b; the bucket has moved
  // into the Host header.
  EXPECT_THAT(requests[0], StartsWith("GET /?encoding-type=url&list-type=2 HTTP/1.1\r\n"));
  EXPECT_THAT(requests[0], HasSubstr("\r\nHost: b.s3.example.test:8080\r\n"));
  EXPECT_THAT(requests[0], HasSubstr("\r\nx-amz-security-token: session-token\r\n"));
  // The session token has to be among the signed headers, not merely sent. The names are in
  // alphabetical order, as the signature requires.
  EXPECT_THAT(requests[0], HasSubstr("SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token"));
  EXPECT_THAT(requests[0], ::testing::Not(HasSubstr("canned-secret")));
}

TEST(Backoff, StaysWithinItsCap) {
  S3Session session;
  // Runs past 31 retries, where doubling in a 32-bit integer would overflow.
  for (int retry = 0; retry < 40; ++retry) {
    // The limit doubles from 1 and is capped at 20: retry 0 gives 1, retry 3 gives 8, and retry 5
    // gives 20 instead of 32.
    double limit = std::min(std::ldexp(1.0, std::min(retry, 30)), 20.0);
    // The wait is random, so several draws are checked for each retry number.
    for (int i = 0; i < 20; ++i) {
      auto wait = session.backoff(retry).count();
      EXPECT_GE(wait, 0.0);
      EXPECT_LT(wait, limit);
    }
  }
}

}  // namespace
}  // namespace quarvix::s3client

namespace quarvix::s3client {
namespace {

// With the scripted server as the proxy, the requests show where they were
// going: the regional AWS endpoint (virtual-hosted, us-east-1 when nothing is
// configured) through a CONNECT tunnel, a plain-HTTP endpoint in absolute form.
TEST(Proxy, RequestsGoThroughTheConfiguredProxy) {
  struct Case {
    const char* label;
    const char* endpoint;  // "" for the AWS one
    const char* region;    // "" for none
    bool list_buckets;
    const char* first_line;
  };
  const Case cases[] = {
      {"default region, buckets", "", "", true, "CONNECT s3.us-east-1.amazonaws.com:443 HTTP/1.1"},
      {"regional, objects", "", "eu-west-1", false, "CONNECT bkt.s3.eu-west-1.amazonaws.com:443 HTTP/1.1"},
      {"plain http endpoint", "http://s3.example.test:8080", "", false,
       "GET http://bkt.s3.example.test:8080/?encoding-type=url&list-type=2 HTTP/1.1"},
  };
  for (const auto& c : cases) {
    // Every answer is a refusal, so no tunnel opens and nothing travels beyond the loopback proxy.
    // The request line the proxy recorded is all the test needs.
    auto refused = CannedResponse::http(403, "");
    CannedHttpServer proxy({refused, refused, refused});
    testing::TempDir home;
    Environment env;
    env.set("HOME", home.path().string());
    env.set("AWS_ACCESS_KEY_ID", "AKID");
    env.set("AWS_SECRET_ACCESS_KEY", "secret");
    // An empty string leaves the variable unset, so the client's own default is what gets tested.
    if (*c.endpoint) env.set("AWS_ENDPOINT_URL", c.endpoint);
    if (*c.region) env.set("AWS_REGION", c.region);
    env.set("HTTPS_PROXY", proxy.endpoint());
    env.set("HTTP_PROXY", proxy.endpoint());
    // Replaces the wider exemptions used by the fixture; none of the target hosts matches, so each
    // request has to use the proxy.
    env.set("NO_PROXY", "localhost");
    ClientOptions options;
    options.backoff_unit = std::chrono::milliseconds(1);
    S3Session session(options);
    ::testing::internal::CaptureStdout();
    auto records =
        c.list_buckets ? get_all_buckets("default", session, env) : get_all_objects("bkt", "default", session, env);
    auto printed = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(records.empty()) << c.label;
    // Compares just the start of the line, since the three cases share the wording up to the error
    // but need not share its kind.
    EXPECT_THAT(printed, StartsWith(c.list_buckets ? "Failed to retrieve buckets. Error: "
                                                   : "Failed to retrieve objects. Error: "))
        << c.label;
    auto requests = proxy.requests();
    ASSERT_FALSE(requests.empty()) << c.label;
    // The appended line ending makes this a match on the whole request line, not on a prefix of
    // it.
    EXPECT_THAT(requests[0], StartsWith(std::string(c.first_line) + "\r\n")) << c.label << "\n" << requests[0];
  }
}

}  // namespace
}  // namespace quarvix::s3client
