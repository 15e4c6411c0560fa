// Finding and reading reports: written into the emulator as S3 Inventory
// writes them, and (for the configuration call, which emulators lack) served
// by a scripted server.
#include "app/inventory/inventory_source.h"

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/inventory/md5.h"
#include "app/inventory/test_support.h"
#include "app/s3client/canned_http_server.h"
#include "app/s3client/s3rver_process.h"
#include "app/s3client/test_support.h"

namespace quarvix::inventory {
namespace {

using s3client::S3Object;
using s3client::testing::CannedHttpServer;
using s3client::testing::CannedResponse;
using ::testing::ElementsAre;
using testing::gzip;

constexpr int64_t kCreated = 1797296400;  // 2026-12-15T01:00:00Z

std::string md5_of(std::string_view bytes) {
  Md5 md5;
  md5.update(bytes);
  return md5.hex_digest();
}

std::string row(std::string_view bucket, std::string_view encoded_key, int size) {
  return fmt::format("\"{}\",\"{}\",\"{}\",\"2026-12-14T10:00:00.000Z\",\"etag\"\n", bucket, encoded_key, size);
}

struct DataFile {
  std::string key;
  std::string bytes;
};

std::string manifest_json(std::string_view source, std::string_view format, const std::vector<DataFile>& files,
                          std::string_view md5_override = "") {
  std::string list;
  for (const auto& file : files) {
    if (!list.empty()) list += ",";
    list += fmt::format(R"({{"key": "{}", "size": {}, "MD5checksum": "{}"}})", file.key, file.bytes.size(),
                        md5_override.empty() ? md5_of(file.bytes) : std::string(md5_override));
  }
  return fmt::format(R"({{"sourceBucket": "{}", "destinationBucket": "arn:aws:s3:::reports", "version": "2016-11-30",
      "creationTimestamp": "{}000", "fileFormat": "{}", "fileSchema": "Bucket, Key, Size, LastModifiedDate, ETag",
      "files": [{}]}})",
                     source, kCreated, format, list);
}

s3client::ClientOptions fast_options() {
  s3client::ClientOptions options;
  options.backoff_unit = std::chrono::milliseconds(1);
  options.http.stall_timeout = std::chrono::seconds(1);
  return options;
}

using s3client::testing::loopback_environment;

struct ReadResult {
  std::expected<ReadStats, std::string> stats;
  std::vector<S3Object> rows;
  int file_ends = 0;
};

class InventoryOnEmulator : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.add_bucket("reports");
    files_ = {
        {"inv/photos/daily/data/1f0c.csv.gz",
         gzip(row("photos", "2026/a+b%2Bc.jpg", 10) + row("photos", "%C3%BCn%C3%AF", 11))},
        {"inv/photos/daily/data/2e7d.csv.gz",
         gzip(row("photos", "bad%zz", 1)) + gzip(row("photos", "last", 12))},  // two members, one bad row
    };
    for (const auto& file : files_) put(file.key, file.bytes);
    // An older delivery whose manifest names a file that is gone: only the newest is read.
    put("inv/photos/daily/2026-12-14T01-00Z/manifest.json",
        manifest_json("photos", "CSV", {{"inv/photos/daily/data/gone.csv.gz", "x"}}));
    put("inv/photos/daily/2026-12-15T01-00Z/manifest.json", manifest_json("photos", "CSV", files_));
    put("inv/photos/daily/hive/dt=2026-12-15-01-00/symlink.txt", "x");
    put("inv/orc/daily/2026-12-15T01-00Z/manifest.json", manifest_json("orc", "ORC", {}));
    put("inv/badsum/daily/2026-12-15T01-00Z/manifest.json",
        manifest_json("badsum", "CSV", files_, "00000000000000000000000000000000"));
    put("inv/broken/daily/2026-12-15T01-00Z/manifest.json", "{\"sourceBucket\": ");
    // Checksums that match bytes that are not gzip: the stream check catches what the MD5 cannot.
    std::vector<DataFile> plain = {files_[0], {"inv/plain/daily/data/5a5a.csv.gz", row("plain", "k", 1)}};
    put(plain[1].key, plain[1].bytes);
    put("inv/plain/daily/2026-12-15T01-00Z/manifest.json", manifest_json("plain", "CSV", plain));
    ASSERT_EQ(server_.start(), "");
    env_ = loopback_environment(home_, server_.endpoint());
    client_.emplace(s3client::load_aws_config("default", env_), session_, env_);
  }

  void put(const std::string& key, const std::string& bytes) {
    server_.add_object_bytes("reports", key, bytes, md5_of(bytes), kCreated);
  }

  InventorySource source(int64_t now = kCreated + 3600) {
    Settings settings;
    for (auto bucket : {"photos", "orc", "badsum", "broken", "empty", "plain"}) {
      settings.buckets[bucket] = Location{"reports", fmt::format("inv/{}/daily/", bucket)};
    }
    settings.buckets["listed"] = std::nullopt;
    return InventorySource(settings, *client_, [now] { return now; });
  }

  ReadResult read(InventorySource& inventory, const Report& report) {
    ReadResult result;
    result.stats = inventory.read(
        report, spool_.path() / "spool", [&](S3Object&& object) { result.rows.push_back(std::move(object)); },
        [&] { ++result.file_ends; }, {});
    return result;
  }

  bool spool_is_empty() const {
    auto dir = spool_.path() / "spool";
    return !std::filesystem::exists(dir) || std::filesystem::is_empty(dir);
  }

  s3client::testing::S3rverProcess server_;
  s3client::testing::TempDir home_;
  s3client::testing::TempDir spool_;
  s3client::Environment env_;
  s3client::S3Session session_{fast_options()};
  std::optional<s3client::S3Client> client_;
  std::vector<DataFile> files_;
};

TEST_F(InventoryOnEmulator, FindsTheNewestReportAndReadsItsRows) {
  auto inventory = source();
  auto lookup = inventory.find("photos", {});
  ASSERT_TRUE(lookup.report) << lookup.unusable;
  const Report& report = *lookup.report;
  EXPECT_EQ(report.source_bucket, "photos");
  EXPECT_EQ(report.destination_bucket, "reports");
  EXPECT_EQ(report.manifest_key, "inv/photos/daily/2026-12-15T01-00Z/manifest.json");
  EXPECT_EQ(report.created_at, kCreated);
  EXPECT_EQ(report.date, "2026-12-15");
  EXPECT_FALSE(report.stale);
  EXPECT_EQ(report.manifest.files.size(), 2u);

  auto result = read(inventory, report);
  ASSERT_TRUE(result.stats) << result.stats.error();
  EXPECT_EQ(result.stats->rows, 3u);
  EXPECT_EQ(result.stats->skipped_rows, 1u);
  EXPECT_EQ(result.stats->files, 2u);
  EXPECT_EQ(result.stats->failure, "");
  EXPECT_EQ(result.file_ends, 2);
  const s3client::DateTime modified{1797242400, 0};
  EXPECT_THAT(result.rows, ElementsAre(S3Object{"2026/a b+c.jpg", "photos", 10, modified, "object"},
                                       S3Object{"\xC3\xBCn\xC3\xAF", "photos", 11, modified, "object"},
                                       S3Object{"last", "photos", 12, modified, "object"}));
  EXPECT_TRUE(spool_is_empty());
}

TEST_F(InventoryOnEmulator, AnOldReportIsStillUsedAndMarkedStale) {
  auto inventory = source(kCreated + 49 * 3600);
  auto lookup = inventory.find("photos", {});
  ASSERT_TRUE(lookup.report) << lookup.unusable;
  EXPECT_TRUE(lookup.report->stale);
}

TEST_F(InventoryOnEmulator, UnusableReportsSayWhyInOneLine) {
  auto inventory = source();
  struct Case {
    std::string bucket;
    std::string unusable;
  };
  const Case cases[] = {
      {"orc", "inventory manifest is ORC, not CSV"},
      {"broken",
       "inventory manifest s3://reports/inv/broken/daily/2026-12-15T01-00Z/manifest.json: "
       "manifest.json is not JSON"},
      {"empty", "no inventory manifest under s3://reports/inv/empty/daily/"},
      {"listed", ""},
      {"unnamed", ""},  // discovery asks the emulator, which has no such bucket: just list
  };
  for (const auto& c : cases) {
    auto lookup = inventory.find(c.bucket, {});
    EXPECT_FALSE(lookup.report) << c.bucket;
    EXPECT_EQ(lookup.unusable, c.unusable) << c.bucket;
  }
}

TEST_F(InventoryOnEmulator, AChecksumMismatchHandsNothingOnAndLeavesNoSpool) {
  auto inventory = source();
  auto lookup = inventory.find("badsum", {});
  ASSERT_TRUE(lookup.report) << lookup.unusable;
  auto result = read(inventory, *lookup.report);
  ASSERT_FALSE(result.stats);
  EXPECT_EQ(result.stats.error(),
            "inventory file s3://reports/inv/photos/daily/data/1f0c.csv.gz does not match its MD5 checksum");
  EXPECT_TRUE(result.rows.empty());
  EXPECT_EQ(result.file_ends, 0);
  EXPECT_TRUE(spool_is_empty());
}

TEST_F(InventoryOnEmulator, AFileThatIsNotGzipHandsNothingOnEvenAfterAGoodOne) {
  auto inventory = source();
  auto lookup = inventory.find("plain", {});
  ASSERT_TRUE(lookup.report) << lookup.unusable;
  auto result = read(inventory, *lookup.report);
  ASSERT_FALSE(result.stats);
  EXPECT_EQ(
      result.stats.error(),
      "inventory file s3://reports/inv/plain/daily/data/5a5a.csv.gz: corrupt gzip stream: incorrect header check");
  EXPECT_TRUE(result.rows.empty());
  EXPECT_EQ(result.file_ends, 0);
  EXPECT_TRUE(spool_is_empty());
}

TEST_F(InventoryOnEmulator, AMissingFileOrAStopHandsNothingOn) {
  auto inventory = source();
  auto lookup = inventory.find("photos", {});
  ASSERT_TRUE(lookup.report) << lookup.unusable;
  Report report = *lookup.report;
  report.manifest.files.push_back({"inv/photos/daily/data/gone.csv.gz", 1, md5_of("x")});
  auto missing = read(inventory, report);
  ASSERT_FALSE(missing.stats);
  EXPECT_THAT(missing.stats.error(), ::testing::StartsWith("inventory file s3://reports/inv/photos/daily/data/"
                                                           "gone.csv.gz cannot be read: NoSuchKey"));
  EXPECT_TRUE(missing.rows.empty());

  std::stop_source stop;
  stop.request_stop();
  ReadResult stopped;
  stopped.stats = inventory.read(
      *lookup.report, spool_.path() / "spool", [&](S3Object&& object) { stopped.rows.push_back(std::move(object)); },
      [] {}, stop.get_token());
  ASSERT_FALSE(stopped.stats);
  EXPECT_EQ(stopped.stats.error(), "stopped");
  EXPECT_TRUE(stopped.rows.empty());
  EXPECT_TRUE(spool_is_empty());
}

std::string configuration(std::string_view id, std::string_view format, std::string_view versions,
                          std::string_view filter = "", bool enabled = true) {
  return fmt::format(
      "<InventoryConfiguration><Id>{}</Id><IsEnabled>{}</IsEnabled><Destination><S3BucketDestination>"
      "<Bucket>arn:aws:s3:::reports</Bucket><Format>{}</Format><Prefix>inv/</Prefix></S3BucketDestination>"
      "</Destination>{}<IncludedObjectVersions>{}</IncludedObjectVersions><Schedule><Frequency>Daily</Frequency>"
      "</Schedule></InventoryConfiguration>",
      id, enabled ? "true" : "false", format,
      filter.empty() ? "" : fmt::format("<Filter><Prefix>{}</Prefix></Filter>", filter), versions);
}

std::string configurations(const std::string& inner) {
  return "<ListInventoryConfigurationsResult>" + inner +
         "<IsTruncated>false</IsTruncated></ListInventoryConfigurationsResult>";
}

std::string error_body(const std::string& code) {
  return "<Error><Code>" + code + "</Code><Message>no</Message></Error>";
}

class InventoryDiscovery : public ::testing::Test {
 protected:
  Lookup find(const CannedHttpServer& server, const std::string& bucket) {
    env_ = loopback_environment(home_, server.endpoint());
    client_.emplace(s3client::load_aws_config("default", env_), session_, env_);
    InventorySource inventory(Settings{}, *client_, [] { return kCreated; });
    return inventory.find(bucket, {});
  }
  s3client::testing::TempDir home_;
  s3client::Environment env_;
  s3client::S3Session session_{fast_options()};
  std::optional<s3client::S3Client> client_;
};

TEST_F(InventoryDiscovery, AnEnabledCsvConfigurationOfCurrentVersionsLeadsToItsNewestManifest) {
  std::string manifest = manifest_json("photos", "CSV", {});
  CannedHttpServer server({
      CannedResponse::http(
          200, configurations(configuration("off", "CSV", "Current", "", false) +
                              configuration("orc", "ORC", "Current") + configuration("daily", "CSV", "Current"))),
      CannedResponse::http(200,
                           "<ListBucketResult><IsTruncated>false</IsTruncated>"
                           "<CommonPrefixes><Prefix>inv/photos/daily/2026-12-14T01-00Z/</Prefix></CommonPrefixes>"
                           "<CommonPrefixes><Prefix>inv/photos/daily/2026-12-15T01-00Z/</Prefix></CommonPrefixes>"
                           "<CommonPrefixes><Prefix>inv/photos/daily/data/</Prefix></CommonPrefixes>"
                           "</ListBucketResult>"),
      CannedResponse::http(200, manifest),
  });
  auto lookup = find(server, "photos");
  ASSERT_TRUE(lookup.report) << lookup.unusable;
  EXPECT_EQ(lookup.report->manifest_key, "inv/photos/daily/2026-12-15T01-00Z/manifest.json");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_THAT(requests[0], ::testing::StartsWith("GET /photos?inventory= "));
  EXPECT_THAT(requests[1], ::testing::StartsWith("GET /reports?delimiter=%2F&encoding-type=url&list-type=2&"
                                                 "prefix=inv%2Fphotos%2Fdaily%2F "));
  EXPECT_THAT(requests[2], ::testing::StartsWith("GET /reports/inv/photos/daily/2026-12-15T01-00Z/manifest.json "));
}

TEST_F(InventoryDiscovery, NoUsableConfigurationListsTheBucket) {
  struct Case {
    std::string answer;
    int status;
    std::string unusable;
  };
  const Case cases[] = {
      {error_body("AccessDenied"), 403, ""},
      {error_body("NotImplemented"), 501, ""},
      {configurations(""), 200, ""},
      {configurations(configuration("a", "CSV", "Current", "", false)), 200, ""},
      {configurations(configuration("a", "Parquet", "Current")), 200, "inventory reports are Parquet, not CSV"},
      {configurations(configuration("a", "CSV", "All")), 200,
       "inventory reports hold every version, not the current ones"},
      {configurations(configuration("a", "CSV", "Current", "2026/")), 200,
       "inventory reports cover only keys under 2026/"},
  };
  for (const auto& c : cases) {
    CannedHttpServer server({CannedResponse::http(c.status, c.answer)});
    auto lookup = find(server, "photos");
    EXPECT_FALSE(lookup.report) << c.answer;
    EXPECT_EQ(lookup.unusable, c.unusable) << c.answer;
    EXPECT_EQ(server.requests().size(), 1u) << c.answer;
  }
}

TEST_F(InventoryDiscovery, AConfigurationWithoutADeliveryYetListsTheBucket) {
  CannedHttpServer server({
      CannedResponse::http(200, configurations(configuration("daily", "CSV", "Current"))),
      CannedResponse::http(200, "<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>"),
  });
  auto lookup = find(server, "photos");
  EXPECT_FALSE(lookup.report);
  EXPECT_EQ(lookup.unusable, "");
}

}  // namespace
}  // namespace quarvix::inventory
