// One session used from many threads at once, as the indexing run's scheduler
// uses it: pages of several listings side by side over the pool of handles
// and the gate, throttled answers cutting the limit while other requests wait
// for permits, streamed bodies, and the limit changed while all this runs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/s3client/canned_http_server.h"
#include "app/s3client/s3_client.h"
#include "app/s3client/test_support.h"

namespace quarvix::s3client {
namespace {

using testing::CannedHttpServer;
using testing::CannedResponse;

TEST(S3SessionConcurrency, PagesAndDownloadsShareOneSessionUnderThrottling) {
  const std::string page =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><Name>b</Name><IsTruncated>false</IsTruncated>"
      "<Contents><Key>k</Key><LastModified>2023-11-14T22:13:20.250Z</LastModified></Contents></ListBucketResult>";
  CannedHttpServer server(
      [&](const std::string& head, size_t index) {
        if (index % 5 == 1) return CannedResponse::http(503, "<Error><Code>SlowDown</Code></Error>");
        return CannedResponse::http(200, head.starts_with("GET /b/object") ? std::string(20000, 'x') : page);
      },
      CannedHttpServer::Mode::Concurrent);
  testing::TempDir home;
  auto env = testing::loopback_environment(home, server.endpoint());
  ClientOptions options;
  options.backoff_unit = std::chrono::milliseconds(1);
  options.max_concurrent_requests = 3;
  S3Session session(options);
  S3Client shared(load_aws_config("default", env), session, env);

  constexpr int kThreads = 6;
  constexpr int kRequests = 8;
  std::atomic<int> pages{0};
  std::atomic<size_t> bytes{0};
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&, t] {
        S3Client own(load_aws_config("default", env), session, env);
        S3Client& client = t % 2 == 0 ? shared : own;
        for (int i = 0; i < kRequests; ++i) {
          if (i % 4 == 3) {
            auto got = client.get_object("b", "object", [&](std::span<const char> piece) {
              bytes += piece.size();
              return true;
            });
            EXPECT_TRUE(got) << got.error().debug();
          } else {
            auto got = client.list_objects_page("b", {}, std::nullopt);
            EXPECT_TRUE(got) << got.error().debug();
            if (got) pages += static_cast<int>(got->contents.size());
          }
        }
      });
    }
    workers.emplace_back([&] {
      for (int max : {4, 2, 5, 3}) {
        session.set_max_concurrent_requests(max);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  EXPECT_EQ(pages.load(), kThreads * kRequests * 3 / 4);
  EXPECT_EQ(bytes.load(), static_cast<size_t>(kThreads * kRequests / 4 * 20000));
  EXPECT_LE(server.max_in_flight(), 5);
  auto gate = session.request_gate();
  EXPECT_EQ(gate.in_flight, 0);
  EXPECT_GT(gate.throttled, 0u);
  EXPECT_EQ(gate.max, 3);
}

}  // namespace
}  // namespace quarvix::s3client
