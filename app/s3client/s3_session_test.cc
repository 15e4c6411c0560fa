// One session serving many requests at once, from a loopback server that
// counts what is in flight and holds answers back: the gate's limit, its cuts
// when the service asks to slow down and its climb back, the attempts a
// throttled request gets, and stop requests reaching every waiting request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/s3client/canned_http_server.h"
#include "app/s3client/s3_client.h"
#include "app/s3client/test_support.h"

namespace quarvix::s3client {
namespace {

using testing::CannedHttpServer;
using testing::CannedResponse;
using Mode = CannedHttpServer::Mode;

std::string page(const std::string& key) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><Name>b</Name><IsTruncated>false</IsTruncated>"
         "<Contents><Key>" +
         key + "</Key><LastModified>2023-11-14T22:13:20.250Z</LastModified></Contents></ListBucketResult>";
}

std::string error_body(const std::string& code) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code +
         "</Code><Message>m</Message><RequestId>1</RequestId></Error>";
}

CannedResponse slow_down() { return CannedResponse::http(503, error_body("SlowDown")); }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class SessionTest : public ::testing::Test {
 protected:
  static ClientOptions options(int max_concurrent_requests) {
    ClientOptions options;
    options.backoff_unit = std::chrono::milliseconds(1);
    options.http.stall_timeout = std::chrono::seconds(5);
    options.max_concurrent_requests = max_concurrent_requests;
    return options;
  }
  S3Client client(const CannedHttpServer& server, S3Session& session) {
    env_ = testing::loopback_environment(home_, server.endpoint());
    return S3Client(load_aws_config("default", env_), session, env_);
  }
  // Asks for one page of bucket "b" on each of `count` threads.
  static std::vector<std::future<S3Result<ListObjectsPage>>> pages(S3Client& client, int count,
                                                                   std::stop_token stop = {}) {
    std::vector<std::future<S3Result<ListObjectsPage>>> results;
    for (int i = 0; i < count; ++i) {
      results.push_back(std::async(std::launch::async, [&client, i, stop] {
        ListFilter filter;
        filter.prefix = "p" + std::to_string(i) + "/";
        return client.list_objects_page("b", filter, std::nullopt, stop);
      }));
    }
    return results;
  }

  testing::TempDir home_;
  Environment env_;
};

// What the server sees once the requests have had time to arrive.
int settled_in_flight(const CannedHttpServer& server, int expected) {
  server.wait_for_in_flight(expected);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for one too many to show up
  return server.in_flight();
}

TEST_F(SessionTest, RequestsRunSideBySideUpToTheLimit) {
  struct Case {
    int limit;
    int threads;
    int in_flight;
  };
  for (const Case c : {Case{10, 6, 6}, Case{3, 8, 3}, Case{1, 3, 1}}) {
    CannedHttpServer server(
        [](const std::string&, size_t index) { return CannedResponse::http(200, page("k" + std::to_string(index))); },
        Mode::Concurrent);
    server.hold();
    S3Session session(options(c.limit));
    S3Client s3 = client(server, session);
    auto results = pages(s3, c.threads);
    EXPECT_EQ(settled_in_flight(server, c.in_flight), c.in_flight) << "limit " << c.limit;
    EXPECT_EQ(session.request_gate().in_flight, c.in_flight);
    EXPECT_EQ(session.request_gate().waiting, c.threads - c.in_flight);
    server.stop_holding();
    for (auto& result : results) {
      auto got = result.get();
      ASSERT_TRUE(got) << got.error().debug();
      EXPECT_EQ(got->contents.size(), 1u);
    }
    EXPECT_EQ(server.max_in_flight(), c.in_flight) << "limit " << c.limit;
    EXPECT_EQ(server.requests().size(), static_cast<size_t>(c.threads));
    // A handle per request in flight at once, each keeping its connection.
    EXPECT_LE(server.connections(), c.in_flight) << "limit " << c.limit;
  }
}

TEST_F(SessionTest, ThrottlingHalvesTheRequestsInFlightThenTheyClimbBack) {
  std::atomic<bool> throttling{true};
  CannedHttpServer server(
      [&](const std::string&, size_t) { return throttling ? slow_down() : CannedResponse::http(200, page("k")); },
      Mode::Concurrent);
  server.hold();
  S3Session session(options(8));
  S3Client s3 = client(server, session);
  auto results = pages(s3, 8);

  // One burst of eight throttled answers: the retries come four at a time.
  EXPECT_EQ(settled_in_flight(server, 8), 8);
  server.release_held();
  EXPECT_EQ(settled_in_flight(server, 4), 4);
  EXPECT_EQ(session.request_gate().limit, 4);
  EXPECT_EQ(session.request_gate().cuts, 1u);
  EXPECT_EQ(session.request_gate().throttled, 8u);
  // Those throttled again: two at a time.
  server.release_held();
  EXPECT_EQ(settled_in_flight(server, 2), 2);
  EXPECT_EQ(session.request_gate().limit, 2);
  EXPECT_EQ(session.request_gate().cuts, 2u);

  throttling = false;
  server.stop_holding();
  for (auto& result : results) {
    auto got = result.get();
    EXPECT_TRUE(got) << got.error().debug();
  }
  EXPECT_EQ(server.requests().size(), 8u + 4u + 8u);
  // Answers raise the limit one at a time back to the most, never beyond.
  for (int i = 0; i < 40 && session.request_gate().limit < 8; ++i) {
    ASSERT_TRUE(s3.list_objects_page("b", {}, std::nullopt));
  }
  EXPECT_EQ(session.request_gate().limit, 8);
  EXPECT_EQ(session.request_gate().in_flight, 0);
}

TEST_F(SessionTest, AThrottledRequestGetsMoreAttemptsThanAFailingOne) {
  struct Case {
    const char* label;
    std::vector<CannedResponse> answers;  // repeated
    size_t requests;
    const char* code;
  };
  const Case cases[] = {
      {"SlowDown", {slow_down()}, 8, "SlowDown"},
      {"503 without a body", {CannedResponse::http(503, "")}, 8, ""},
      {"a throttling code", {CannedResponse::http(400, error_body("ThrottlingException"))}, 8, "ThrottlingException"},
      {"InternalError", {CannedResponse::http(500, error_body("InternalError"))}, 3, "InternalError"},
      {"RequestTimeout", {CannedResponse::http(400, error_body("RequestTimeout"))}, 3, "RequestTimeout"},
      {"failures between throttled answers",
       {CannedResponse::http(500, error_body("InternalError")), slow_down()},
       5,
       "InternalError"},
  };
  for (const auto& c : cases) {
    CannedHttpServer server([&](const std::string&, size_t index) { return c.answers[index % c.answers.size()]; },
                            Mode::Serial);
    S3Session session(options(4));
    S3Client s3 = client(server, session);
    auto got = s3.list_objects_page("b", {}, std::nullopt);
    ASSERT_FALSE(got) << c.label;
    EXPECT_EQ(got.error().code, c.code) << c.label;
    EXPECT_EQ(server.requests().size(), c.requests) << c.label;
  }
}

// A stop ends a request wherever it waits: held by a silent server, waiting
// for a permit, or in a back-off wait after a throttled answer.
TEST_F(SessionTest, AStopEndsEveryWaitingRequestAtOnce) {
  struct Case {
    const char* label;
    int limit;
    bool throttle;
    int threads;
    int at_server;  // requests the server holds when the stop comes
  };
  const Case cases[] = {
      {"held by the server", 10, false, 5, 5},
      {"waiting for a permit", 2, false, 5, 2},
      {"in back-off", 10, true, 5, 0},
  };
  for (const auto& c : cases) {
    ClientOptions slow = options(c.limit);
    slow.backoff_unit = std::chrono::seconds(100);
    slow.http.stall_timeout = std::chrono::seconds(30);
    S3Session session(slow);
    CannedHttpServer server([&](const std::string&, size_t) { return slow_down(); }, Mode::Concurrent);
    if (!c.throttle) server.hold();
    S3Client s3 = client(server, session);
    std::stop_source stop;
    auto results = pages(s3, c.threads, stop.get_token());
    if (c.throttle) {
      for (int i = 0; i < 2000 && session.request_gate().throttled < static_cast<uint64_t>(c.threads); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_EQ(session.request_gate().throttled, static_cast<uint64_t>(c.threads)) << c.label;
    }
    EXPECT_EQ(settled_in_flight(server, c.at_server), c.at_server) << c.label;
    const auto stopped_at = std::chrono::steady_clock::now();
    stop.request_stop();
    for (auto& result : results) {
      ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.label;
      auto got = result.get();
      ASSERT_FALSE(got) << c.label;
      EXPECT_EQ(got.error().kind, S3Error::Kind::Stopped) << c.label;
    }
    EXPECT_LT(seconds_since(stopped_at), 2.0) << c.label;
    EXPECT_EQ(session.request_gate().in_flight, 0) << c.label;
    EXPECT_EQ(session.request_gate().waiting, 0) << c.label;
  }
}

}  // namespace
}  // namespace quarvix::s3client
