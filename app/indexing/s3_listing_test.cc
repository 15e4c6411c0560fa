// The run's listing over the real S3 emulator: key ranges listed side by side
// give exactly the plain listing, each run takes the profile's settings anew,
// and the session's gate takes the profile's max_concurrent_requests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/indexing/indexing.h"
#include "app/indexing/listing_streams.h"
#include "app/s3client/s3_client.h"
#include "app/s3client/s3rver_process.h"
#include "app/s3client/test_support.h"

namespace quarvix {
namespace {

using s3client::testing::S3rverProcess;
using s3client::testing::TempDir;

// A profile "run" in its own credentials and config files, reaching the
// emulator with the key given; every proxy points at a dead loopback port.
class ListingOnEmulator : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.add_bucket("photos");
    // Dated folders of numbered parts, with names in other scripts: no folder
    // name is a prefix of another followed by a byte below '/', a shape the
    // emulator pages wrongly.
    for (int day = 1; day <= 9; ++day) {
      for (int part = 0; part < 40; ++part) {
        const std::string folder = "2026/12/0" + std::to_string(day) + "/";
        const std::string name =
            part % 10 == 3 ? "caf\xC3\xA9-" : (part % 10 == 7 ? "\xD0\xBE\xD1\x82\xD1\x87\xD0\xB5\xD1\x82-" : "part-");
        keys_.push_back(folder + name + std::to_string(1000 + part) + ".parquet");
      }
    }
    for (const auto& key : keys_) server_.add_object("photos", key, 1765000000);
    server_.add_bucket("empty");
    ASSERT_EQ(server_.start(), "");
    config_ = home_.write("config", "[profile run]\nregion = us-east-1\nendpoint_url = " + server_.endpoint() +
                                        "\ns3 =\n  max_concurrent_requests = 4\n");
    write_key("S3RVER");
    env_.set("HOME", home_.path().string());
    env_.set("AWS_CONFIG_FILE", config_);
    env_.set("AWS_SHARED_CREDENTIALS_FILE", (home_.path() / "credentials").string());
    env_.set("HTTPS_PROXY", "http://127.0.0.1:9");
    env_.set("HTTP_PROXY", "http://127.0.0.1:9");
    env_.set("NO_PROXY", "127.0.0.1,localhost");
    std::sort(keys_.begin(), keys_.end());
  }

  void write_key(const std::string& key) {
    home_.write("credentials", "[run]\naws_access_key_id = " + key + "\naws_secret_access_key = S3RVER\n");
  }

  S3rverProcess server_;
  TempDir home_;
  std::string config_;
  s3client::Environment env_;
  s3client::S3Session session_;
  std::vector<std::string> keys_;
};

TEST_F(ListingOnEmulator, RangesListedSideBySideGiveThePlainListing) {
  auto listing = s3_listing(session_, env_, home_.path() / "spool");
  auto buckets = listing->buckets("run", {});
  ASSERT_TRUE(buckets) << buckets.error().debug();
  // Pages of 7 keys split the bucket into many ranges, 4 at a time.
  BoundedQueue<StreamItem> queue(100000);
  const StreamsSummary summary = run_streams(*listing, "run", *buckets, StreamOptions{4, 7}, queue, {});
  queue.close();
  EXPECT_TRUE(summary.failures.empty());
  std::vector<std::string> listed;
  std::set<std::string> ended;
  while (auto item = queue.pop()) {
    if (item->kind == StreamItem::Kind::record) listed.push_back(item->record.name);
    if (item->kind == StreamItem::Kind::bucket_end) ended.insert((*buckets)[item->bucket].name);
  }
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, keys_);  // every key once, none missed
  EXPECT_EQ(ended, (std::set<std::string>{"empty", "photos"}));
  // Split into ranges (at least one request per page of 7), yet far from one request per key.
  EXPECT_GT(summary.requests, keys_.size() / 7);
  EXPECT_LT(summary.requests, keys_.size() / 2);
}

TEST_F(ListingOnEmulator, EachRunTakesTheProfileAnew) {
  write_key("WRONG");
  auto listing = s3_listing(session_, env_, home_.path() / "spool");
  (void)listing->buckets("run", {});  // a run starts with the bucket list
  auto refused = listing->page("photos", "run", PageQuery{}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "InvalidAccessKeyId");
  // The user mends the credentials and indexes again, without restarting.
  write_key("S3RVER");
  ASSERT_TRUE(listing->buckets("run", {}).has_value());  // the next run
  auto listed = listing->page("photos", "run", PageQuery{}, {});
  ASSERT_TRUE(listed) << listed.error().debug();
  EXPECT_EQ(listed->objects.size(), keys_.size());
}

TEST_F(ListingOnEmulator, TheSessionTakesTheProfilesConcurrency) {
  auto listing = s3_listing(session_, env_, home_.path() / "spool");
  EXPECT_EQ(concurrency_for(*listing, "run", {}), 4u);
  EXPECT_EQ(session_.request_gate().max, 4);
}

}  // namespace
}  // namespace quarvix
