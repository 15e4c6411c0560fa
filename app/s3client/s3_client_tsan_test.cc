// The S3 client used from worker threads, as the indexer uses it: listings on
// other threads than the one that made the session, two at a time on one
// session, and the credential process's cache asked from both.
#include <gtest/gtest.h>

#include <thread>

#include "app/s3client/canned_http_server.h"
#include "app/s3client/s3client.h"
#include "app/s3client/test_support.h"

namespace quarvix::s3client {
namespace {

std::string one_key_page(const std::string& key) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><Name>b</Name><IsTruncated>false</IsTruncated>"
         "<Contents><Key>" +
         key + "</Key><LastModified>2023-11-14T22:13:20.250Z</LastModified></Contents></ListBucketResult>";
}

TEST(S3ClientConcurrency, ListingsFromWorkerThreadsShareOneSession) {
  constexpr int kListings = 6;
  std::vector<testing::CannedResponse> script;
  for (int i = 0; i < kListings; ++i) script.push_back(testing::CannedResponse::http(200, one_key_page("k")));
  testing::CannedHttpServer server(script);
  testing::TempDir home;
  home.write(".aws/config",
             "[default]\ncredential_process = printf '{\"Version\":1,\"AccessKeyId\":\"K\",\"SecretAccessKey\":\"S\"}'"
             " # " +
                 home.path().string() + "\n");
  Environment env;
  env.set("HOME", home.path().string());
  env.set("AWS_ENDPOINT_URL", server.endpoint());
  env.set("HTTP_PROXY", "http://127.0.0.1:9");
  env.set("NO_PROXY", "127.0.0.1,localhost");
  ClientOptions options;
  options.backoff_unit = std::chrono::milliseconds(1);
  S3Session session(options);

  std::atomic<size_t> records{0};
  ::testing::internal::CaptureStdout();
  {
    std::vector<std::jthread> workers;
    for (int w = 0; w < 2; ++w) {
      workers.emplace_back([&] {
        for (int i = 0; i < kListings / 2; ++i) records += get_all_objects("b", "default", session, env).size();
      });
    }
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(records.load(), static_cast<size_t>(kListings));
  EXPECT_EQ(server.requests().size(), static_cast<size_t>(kListings));
}

}  // namespace
}  // namespace quarvix::s3client
