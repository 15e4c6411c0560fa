// The HTTP exchange itself: paths go out as signed, and a stop during a name
// look-up that never ends returns at once.
#include "app/s3client/http_client.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <future>
#include <thread>

#include "app/s3client/canned_http_server.h"
#include "app/s3client/s3_client.h"
#include "app/s3client/test_support.h"

namespace {

// A host whose look-up takes far longer than any test waits: the resolver is
// the system's, so the delay is put in front of it for this one name (every
// other name goes to the real look-up).
constexpr const char* kSlowHost = "slow-lookup.quarvix.test";

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) noexcept {
  if (node != nullptr && std::string_view(node) == kSlowHost) {
    std::this_thread::sleep_for(std::chrono::seconds(8));
    return EAI_AGAIN;
  }
  using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return real(node, service, hints, result);
}

namespace quarvix::s3client {
namespace {

using testing::CannedHttpServer;
using testing::CannedResponse;
using ::testing::StartsWith;

// A key is a name, not a path: "." and ".." segments are sent as they were
// signed, else the service would answer for another key or refuse the
// signature.
TEST(HttpClient, DotSegmentsOfAKeyAreSentAsSigned) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/../b", "GET /reports/a/../b HTTP/1.1"},
      {"./x", "GET /reports/./x HTTP/1.1"},
      {"../../etc/passwd", "GET /reports/../../etc/passwd HTTP/1.1"},
      {"d/./e/.", "GET /reports/d/./e/. HTTP/1.1"},
  };
  testing::TempDir home;
  for (const auto& [key, line] : cases) {
    CannedHttpServer server({CannedResponse::http(200, "body")});
    ClientOptions options;
    options.backoff_unit = std::chrono::milliseconds(1);
    S3Session session(options);
    auto env = testing::loopback_environment(home, server.endpoint());
    S3Client client(load_aws_config("default", env), session, env);
    std::string got;
    auto result = client.get_object("reports", key, [&](std::span<const char> bytes) {
      got.append(bytes.data(), bytes.size());
      return true;
    });
    ASSERT_TRUE(result) << key << ": " << result.error().debug();
    EXPECT_EQ(got, "body");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_THAT(requests[0], StartsWith(std::string(line) + "\r\n")) << key;
  }
}

// With the network gone a look-up may hang for many seconds; a stop (or the
// program closing) must not wait for it, and neither must the session's end.
TEST(HttpClient, AStopDuringANameLookUpEndsAtOnce) {
  testing::TempDir home;
  Environment env;
  env.set("HOME", home.path().string());
  env.set("AWS_ACCESS_KEY_ID", "AKID");
  env.set("AWS_SECRET_ACCESS_KEY", "secret");
  env.set("AWS_ENDPOINT_URL", std::string("http://") + kSlowHost + ":9");
  std::stop_source stop;
  std::chrono::steady_clock::time_point stopped_at;
  {
    S3Session session;
    S3Client client(load_aws_config("default", env), session, env);
    auto listed = std::async(std::launch::async,
                             [&] { return client.list_objects_page("b", {}, std::nullopt, stop.get_token()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the look-up
    stopped_at = std::chrono::steady_clock::now();
    stop.request_stop();
    ASSERT_EQ(listed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto result = listed.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, S3Error::Kind::Stopped) << result.error().debug();
  }
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped_at).count(), 2.0);
}

}  // namespace
}  // namespace quarvix::s3client
