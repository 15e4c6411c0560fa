// Finding and reading reports: written into the emulator as S3 Inventory
// writes them, and (for the configuration call, which emulators lack) served
// by a scripted server.
#include "app/inventory/inventory_source.h"

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "app/inventory/md5.h"
#include "app/inventory/test_support.h"
#include "app/s3client/canned_http_server.h"
#include "app/s3client/s3rver_process.h"
#include "app/s3client/test_support.h"
#include "app/searchmanager/index_folder.h"

namespace quarvix::inventory {
namespace {

using s3client::S3Object;
using s3client::testing::CannedHttpServer;
using s3client::testing::CannedResponse;
using ::testing::ElementsAre;
using testing::gzip;

// The one instant the tests share: it becomes the manifests' creation time, the modified time of
// the emulator's objects and the base of the injected clocks, so report ages come out exact and do
// not depend on the day the tests run.
constexpr int64_t kCreated = 1797296400;  // 2026-12-15T01:00:00Z

// Takes the checksum through the project's own Md5, so the tests that read a report successfully
// show that the manifest reader and Md5 agree with each other, not that Md5 itself is right.
std::string md5_of(std::string_view bytes) {
  Md5 md5;
  md5.update(bytes);
  return md5.hex_digest();
}

// One CSV line with its columns in the order of the fileSchema in manifest_json; change both
// together. The key must arrive already encoded, as nothing is escaped here: a space is passed as
// "+" and a plus sign as "%2B".
std::string row(std::string_view bucket, std::string_view encoded_key, int size) {
  return fmt::format("\"{}\",\"{}\",\"{}\",\"2026-12-14T10:00:00.000Z\",\"etag\"\n", bucket, encoded_key, size);
}

// An object as the manifest describes it. The bytes are kept because manifest_json takes both size
// and checksum from them, so a copy with altered bytes gives a manifest that disagrees with the
// stored object.
struct DataFile {
  std::string key;
  std::string bytes;
};

// Builds the manifest a look-up parses. Size and checksum are worked out from each file's bytes
// unless md5_override is given, which then stands for every file in the list. Keys go in without
// JSON escaping, so they must hold no quote or backslash. An empty list gives "files": [], which
// the nofiles report relies on.
std::string manifest_json(std::string_view source, std::string_view format, const std::vector<DataFile>& files,
                          std::string_view md5_override = "") {
  // The comma goes in front of each entry but the first, so the JSON array has no trailing comma.
  std::string list;
  for (const auto& file : files) {
    if (!list.empty()) list += ",";
    list += fmt::format(R"({{"key": "{}", "size": {}, "MD5checksum": "{}"}})", file.key, file.bytes.size(),
                        md5_override.empty() ? md5_of(file.bytes) : std::string(md5_override));
  }
  // creationTimestamp is a string of milliseconds: the seconds of kCreated with three zeros put
  // after them, 1797296400 becoming "1797296400000". A look-up has to divide by 1000 to arrive at
  // created_at.
  return fmt::format(R"({{"sourceBucket": "{}", "destinationBucket": "arn:aws:s3:::reports", "version": "2016-11-30",
      "creationTimestamp": "{}000", "fileFormat": "{}", "fileSchema": "Bucket, Key, Size, LastModifiedDate, ETag",
      "files": [{}]}})",
                     source, kCreated, format, list);
}

// Retries and stalls are waited for in real time, so both are cut down: with a backoff unit of 1
// ms the three attempts at a failing call take next to no time, and a connection that goes quiet
// is given up after a second.
s3client::ClientOptions fast_options() {
  s3client::ClientOptions options;
  options.backoff_unit = std::chrono::milliseconds(1);
  options.http.stall_timeout = std::chrono::seconds(1);
  return options;
}

using s3client::testing::loopback_environment;

// All that one read produced. An error in stats means the read was refused before any row was
// handed on; a read that broke off later still has stats, with the reason in their failure field.
// file_ends counts calls of the end-of-file callback and should equal stats->files.
struct ReadResult {
  std::expected<ReadStats, std::string> stats;
  std::vector<S3Object> rows;
  int file_ends = 0;
};

// Runs look-ups and reads against an emulator holding one report per situation, each under
// inv/<bucket>/daily/. The locations come from Settings, so the configuration call is not needed
// for these buckets.
class InventoryOnEmulator : public ::testing::Test {
 protected:
  // The order matters: the store is filled, seed() adds a subclass's objects, the server starts,
  // and only then is the client built, because it needs the running server's endpoint.
  void SetUp() override {
    server_.add_bucket("reports");
    // Four rows in two files, of which three are usable: "bad%zz" is not valid percent-encoding
    // and has to be skipped and counted. The second file is two gzip streams end to end, so a
    // reader that stops at the end of the first stream would miss "last".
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
    // Its creation time and object time are the same as those of the older delivery above, so only
    // the dated folder name tells which of the two is newer.
    put("inv/photos/daily/2026-12-15T01-00Z/manifest.json", manifest_json("photos", "CSV", files_));
    // A folder beside the dated ones, as is data/. Both names sort after "2026-...", so taking the
    // last folder by name without checking that it is a date would pick the wrong one.
    put("inv/photos/daily/hive/dt=2026-12-15-01-00/symlink.txt", "x");
    put("inv/orc/daily/2026-12-15T01-00Z/manifest.json", manifest_json("orc", "ORC", {}));
    // The files are the good ones of photos and only the checksum in the manifest is wrong, so the
    // look-up succeeds and the refusal has to come from the read.
    put("inv/badsum/daily/2026-12-15T01-00Z/manifest.json",
        manifest_json("badsum", "CSV", files_, "00000000000000000000000000000000"));
    // JSON cut off after a name, so that parsing fails rather than a missing field being noticed.
    put("inv/broken/daily/2026-12-15T01-00Z/manifest.json", "{\"sourceBucket\": ");
    // Checksums that match bytes that are not gzip: the stream check catches what the MD5 cannot.
    std::vector<DataFile> plain = {files_[0], {"inv/plain/daily/data/5a5a.csv.gz", row("plain", "k", 1)}};
    // Only the second file needs storing; the first is already there from the loop over files_.
    // Its manifest entry has the right size and checksum for the uncompressed text.
    put(plain[1].key, plain[1].bytes);
    put("inv/plain/daily/2026-12-15T01-00Z/manifest.json", manifest_json("plain", "CSV", plain));
    seed();
    // ASSERT rather than EXPECT: without a running server the endpoint used next would mean
    // nothing.
    ASSERT_EQ(server_.start(), "");
    env_ = loopback_environment(home_, server_.endpoint());
    client_.emplace(s3client::load_aws_config("default", env_), session_, env_);
  }

  // More of the emulator's store, written before it starts.
  virtual void seed() {}

  // Every object gets kCreated as its time, older delivery included. Call it only from SetUp or
  // seed(), as the store is written before the server starts.
  void put(const std::string& key, const std::string& bytes) {
    server_.add_object_bytes("reports", key, bytes, md5_of(bytes), kCreated);
  }

  // Makes a source whose clock stands still at now. By default that is one hour after the report
  // was created, well inside the 48 hours allowed. It dereferences client_, so it can be called
  // only once SetUp has finished.
  InventorySource source(int64_t now = kCreated + 3600) {
    Settings settings;
    // "empty" has a location here but nothing stored under it, which gives the case of a
    // configured place without a manifest.
    for (auto bucket : {"photos", "orc", "badsum", "broken", "empty", "plain"}) {
      settings.buckets[bucket] = Location{"reports", fmt::format("inv/{}/daily/", bucket)};
    }
    // Buckets a subclass added in seed(). They follow the same folder scheme, so a subclass must
    // store its manifests under inv/<bucket>/daily/.
    for (const auto& bucket : more_buckets_) {
      settings.buckets[bucket] = Location{"reports", fmt::format("inv/{}/daily/", bucket)};
    }
    // An entry without a location differs from no entry at all: the look-up of "listed" ends with
    // neither report nor message, while a bucket missing from the map goes on to discovery.
    settings.buckets["listed"] = std::nullopt;
    return InventorySource(settings, *client_, [now] { return now; });
  }

  // Reads a whole report with a stop token that can never fire. Tests that need to stop, or to
  // look around during the read, call inventory.read themselves.
  ReadResult read(InventorySource& inventory, const Report& report) {
    ReadResult result;
    result.stats = inventory.read(
        report, spool_.path() / "spool", [&](S3Object&& object) { result.rows.push_back(std::move(object)); },
        [&] { ++result.file_ends; }, {});
    return result;
  }

  // A spool folder that was never created counts as empty, since a read may be refused before it
  // makes one. What must not remain is a folder of its own inside it.
  bool spool_is_empty() const {
    auto dir = spool_.path() / "spool";
    return !std::filesystem::exists(dir) || std::filesystem::is_empty(dir);
  }

  s3client::testing::S3rverProcess server_;
  s3client::testing::TempDir home_;
  s3client::testing::TempDir spool_;
  s3client::Environment env_;
  s3client::S3Session session_{fast_options()};
  // Optional because it can be built only after the server has started. Declared after the session
  // and environment it is built from, so it is destroyed before them.
  std::optional<s3client::S3Client> client_;
  std::vector<DataFile> files_;
  std::vector<std::string> more_buckets_;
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
  // The skipped row is not part of rows: 3 and 1 together account for the four lines written in
  // SetUp.
  EXPECT_EQ(result.stats->skipped_rows, 1u);
  EXPECT_EQ(result.stats->files, 2u);
  EXPECT_EQ(result.stats->failure, "");
  EXPECT_EQ(result.file_ends, 2);
  // 2026-12-14T10:00:00Z, the date that row() writes, which is 54,000 seconds or 15 hours before
  // kCreated.
  const s3client::DateTime modified{1797242400, 0};
  // ElementsAre fixes the order too: files as the manifest lists them, rows as they stand in each
  // file. In the first key "+" becomes a space and "%2B" a plus; in the second the escapes become
  // raw UTF-8 bytes.
  EXPECT_THAT(result.rows, ElementsAre(S3Object{"2026/a b+c.jpg", "photos", 10, modified, "object"},
                                       S3Object{"\xC3\xBCn\xC3\xAF", "photos", 11, modified, "object"},
                                       S3Object{"last", "photos", 12, modified, "object"}));
  EXPECT_TRUE(spool_is_empty());
}

TEST_F(InventoryOnEmulator, AnOldReportIsStillUsedAndMarkedStale) {
  // One hour past the 48 allowed. Age is counted from the manifest's creation time, so the warning
  // says 49 hours, and the report is returned all the same.
  auto inventory = source(kCreated + 49 * 3600);
  auto lookup = inventory.find("photos", {});
  ASSERT_TRUE(lookup.report) << lookup.unusable;
  EXPECT_TRUE(lookup.report->stale);
  EXPECT_EQ(lookup.report->warning,
            "inventory report of 2026-12-15 is 49 hours old, more than the 48 allowed; the bucket is indexed from it");
  auto fresh = source().find("photos", {});
  ASSERT_TRUE(fresh.report) << fresh.unusable;
  EXPECT_EQ(fresh.report->warning, "");
}

// A look-up has three outcomes: a report, no report with a line to show, and no report with an
// empty line, which means the bucket is simply listed. The cases cover the last two.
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
  // The look-up accepted this report, since it reads only the manifest; the files are first
  // fetched and checked here.
  auto result = read(inventory, *lookup.report);
  ASSERT_FALSE(result.stats);
  EXPECT_EQ(result.stats.error(),
            "inventory file s3://reports/inv/photos/daily/data/1f0c.csv.gz does not match its MD5 checksum");
  EXPECT_TRUE(result.rows.empty());
  // No file may be reported as ended either, or a caller would take part of a refused report for
  // finished work.
  EXPECT_EQ(result.file_ends, 0);
  EXPECT_TRUE(spool_is_empty());
}

// The first file of the report is sound and the second is not. That no row arrives shows that
// every file is fetched and the start of its gzip stream checked before the first row of any file
// is handed on.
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
  // Added after the look-up, to a copy, so the manifest itself stays valid and the lack shows only
  // when the file is fetched. It is put last, behind two readable files, and still no row may come
  // out.
  report.manifest.files.push_back({"inv/photos/daily/data/gone.csv.gz", 1, md5_of("x")});
  auto missing = read(inventory, report);
  ASSERT_FALSE(missing.stats);
  EXPECT_THAT(missing.stats.error(), ::testing::StartsWith("inventory file s3://reports/inv/photos/daily/data/"
                                                           "gone.csv.gz cannot be read: NoSuchKey"));
  EXPECT_TRUE(missing.rows.empty());

  std::stop_source stop;
  // The stop is asked for before the read begins, so it counts as an error, "stopped". A stop that
  // comes once rows are flowing ends the read with stats instead, as the stop case of
  // HostileReports shows.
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

// Reports whose bucket others can write to, each in its own location.
class HostileReports : public InventoryOnEmulator {
 protected:
  // Runs inside SetUp, before the server starts. Each round stores the files of one bucket, builds
  // a manifest that may not fit them, and names the bucket in more_buckets_ so that source() gives
  // it a location.
  void seed() override {
    for (const std::string bucket : {"stop", "overrun", "bomb", "keys", "twice", "nofiles", "nospace"}) {
      // Every bucket's files have rows of that bucket, under a folder of their own.
      auto file = [&](std::string name, std::string bytes) {
        // Stores the object at once and returns a copy. What is done to the copy afterwards
        // changes the manifest but not the stored object.
        DataFile data{fmt::format("inv/{}/data/{}", bucket, name), std::move(bytes)};
        put(data.key, data.bytes);
        return data;
      };
      // Stored for every bucket, used or not. For "nofiles" no branch below applies, so its
      // manifest has an empty list although this file exists.
      const DataFile good = file("good.csv.gz", gzip(row(bucket, "one", 1) + row(bucket, "two", 2)));
      std::vector<DataFile> files;
      if (bucket == "stop") {
        std::string many;
        // Enough rows that the text is inflated in many pieces. With only a few, the whole file
        // would fit in one piece and a stop could not be seen to cut it short.
        for (int i = 0; i < 60000; ++i) many += row(bucket, fmt::format("2026/12/part-{:05}.parquet", i), i);
        files = {file("big.csv.gz", gzip(many))};
      } else if (bucket == "overrun") {
        // Both size and checksum in the manifest come from the shortened copy, so the server sends
        // one byte more than announced and the read must refuse the file for its length.
        DataFile overrun = good;
        overrun.bytes.pop_back();  // the manifest says one byte less than the object has
        files = {overrun};
      } else if (bucket == "bomb") {
        // 20 MB of zeros in 20 KB: a thousand times its size, where real reports inflate four to six times.
        files = {good, file("bomb.csv.gz", gzip(std::string(20 << 20, '\0')))};
      } else if (bucket == "keys") {
        std::string long_key;
        // Each round adds 10 bytes, so 103 rounds make 1,030, over the 1,024 bytes an S3 key may
        // have. The same key cut to exactly 1,024 must still be accepted, which pins the limit
        // from both sides.
        for (int i = 0; i < 103; ++i) long_key += "segment-" + std::to_string(i % 10) + "/";  // 1,030 bytes
        files = {file("keys.csv.gz", gzip(row(bucket, long_key, 1) + row(bucket, long_key.substr(0, 1024), 2) +
                                          row(bucket, "short", 3)))};
      } else if (bucket == "twice") {
        files = {good, good};
      } else if (bucket == "nospace") {
        files = {good};
      }
      std::string manifest = manifest_json(bucket, "CSV", files);
      if (bucket == "nospace") {
        // Only the size is rewritten, to 2 to the power of 60 bytes, more than a disk has free.
        // The read must refuse on the sum of the sizes in the manifest, before it fetches
        // anything.
        manifest = std::regex_replace(manifest, std::regex(R"("size": \d+)"), R"("size": 1152921504606846976)");
      }
      put(fmt::format("inv/{}/daily/2026-12-15T01-00Z/manifest.json", bucket), manifest);
      more_buckets_.push_back(bucket);
    }
  }
};

// Each report is found (or refused with a line), then read; a stop asked for
// at the first row ends the read within one piece of text.
TEST_F(HostileReports, EachIsRefusedOrReadAsFarAsItCanBe) {
  // At most one of unusable, error_prefix and failure is set, depending on how far the report
  // gets: refused by the look-up, refused by the read before any row, or broken off after rows
  // were handed on.
  struct Case {
    std::string bucket;
    std::string unusable;      // the look-up's line; then nothing is read
    std::string error_prefix;  // the read's error, nothing handed on
    uint64_t rows = 0;
    uint64_t skipped_rows = 0;
    uint64_t files = 0;
    std::string failure;  // the read's line after rows were handed on
  };
  // Not a constant the compiler can check as a format string, hence fmt::runtime where it is used.
  const std::string manifest = "inventory manifest s3://reports/inv/{}/daily/2026-12-15T01-00Z/manifest.json: ";
  const Case cases[] = {
      {"stop", "", "", 0, 0, 0, ""},  // rows: checked below
      {"overrun", "", "inventory file s3://reports/inv/overrun/data/good.csv.gz is larger than the ", 0, 0, 0, ""},
      {"bomb", "", "", 2, 1, 1,  // the zeros make one line too long to be a row
       fmt::format("inventory file s3://reports/inv/bomb/data/bomb.csv.gz: inflates to more than 100 times its {} "
                   "bytes, as no report does",
                   gzip(std::string(20 << 20, '\0')).size())},
      {"keys", "", "", 2, 1, 1, ""},
      {"twice",
       fmt::format(fmt::runtime(manifest), "twice") + "manifest lists file \"inv/twice/data/good.csv.gz\" twice", "", 0,
       0, 0, ""},
      {"nofiles", fmt::format(fmt::runtime(manifest), "nofiles") + "manifest lists no files", "", 0, 0, 0, ""},
      {"nospace", "", "inventory files need 1152921504606846976 bytes, ", 0, 0, 0, ""},
  };

  auto inventory = source();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bucket);
    auto lookup = inventory.find(c.bucket, {});
    if (!c.unusable.empty()) {
      EXPECT_FALSE(lookup.report);
      EXPECT_EQ(lookup.unusable, c.unusable);
      // No report, so there is nothing to read; dereferencing lookup.report further down would be
      // invalid.
      continue;
    }
    ASSERT_TRUE(lookup.report) << lookup.unusable;
    std::stop_source stop;
    ReadResult result;
    result.stats = inventory.read(
        *lookup.report, spool_.path() / "spool",
        [&](S3Object&& object) {
          // Asked for from within the row callback, so the read is already handing on rows. It has
          // to notice the stop itself; rows of the piece in hand may still arrive.
          if (c.bucket == "stop") stop.request_stop();
          result.rows.push_back(std::move(object));
        },
        [&] { ++result.file_ends; }, stop.get_token());
    // Checked before the outcomes part ways, so it holds for refused, stopped, broken-off and
    // complete reads alike.
    EXPECT_TRUE(spool_is_empty());
    if (!c.error_prefix.empty()) {
      ASSERT_FALSE(result.stats);
      // Only the beginning is compared for an error; the rest of the line is left open.
      EXPECT_THAT(result.stats.error(), ::testing::StartsWith(c.error_prefix));
      EXPECT_TRUE(result.rows.empty());
      continue;
    }
    ASSERT_TRUE(result.stats) << result.stats.error();
    if (c.bucket == "stop") {
      // The file holds 60,000 rows; the stop ends it within the piece of text it came in.
      EXPECT_GT(result.stats->rows, 0u);
      // Far below 60,000 yet loose enough not to depend on how large a piece of inflated text is.
      EXPECT_LT(result.stats->rows, 5000u);
    } else {
      EXPECT_EQ(result.stats->rows, c.rows);
    }
    EXPECT_EQ(result.rows.size(), result.stats->rows);
    EXPECT_EQ(result.stats->skipped_rows, c.skipped_rows);
    // Counts files read to their end: one for "bomb", whose second file breaks off, and none for
    // "stop", whose only file is cut short. A stop also leaves failure empty, as it is not a fault
    // of the report.
    EXPECT_EQ(result.stats->files, c.files);
    EXPECT_EQ(result.file_ends, static_cast<int>(c.files));
    EXPECT_EQ(result.stats->failure, c.failure);
  }
}

// While a report is read its files sit in a folder of the spool held by the
// owner lock, so that a later run can tell a killed run's folder from a live one.
TEST_F(InventoryOnEmulator, TheSpoolFolderIsHeldByItsOwnerWhileTheReportIsRead) {
  auto inventory = source();
  auto lookup = inventory.find("photos", {});
  ASSERT_TRUE(lookup.report) << lookup.unusable;
  std::vector<std::filesystem::path> seen;
  std::filesystem::perms permissions{};
  bool held = false;
  auto stats = inventory.read(
      *lookup.report, spool_.path() / "spool",
      [&](S3Object&&) {
        // The callback runs for each of the three rows; one look at the spool is enough, and the
        // folder is there from the first row on.
        if (!seen.empty()) return;
        for (const auto& entry : std::filesystem::directory_iterator(spool_.path() / "spool")) {
          seen.push_back(entry.path());
          // Masked to the permission bits so that the comparison with owner_all is exact: the
          // folder must be open to its owner and to nobody else.
          permissions = std::filesystem::status(entry.path()).permissions() & std::filesystem::perms::all;
        }
        // The sweep itself is the probe. It returns the folders it removed, so an empty result in
        // the middle of the read means it found this one held and left it alone.
        held = remove_stale_spool_folders(spool_.path() / "spool").empty();
      },
      [] {}, {});
  ASSERT_TRUE(stats) << stats.error();
  // One folder per read, directly in the spool. This also guards seen[0] below, which would be out
  // of range had no row arrived.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(is_index_folder_name(seen[0].filename().string(), SPOOL_FOLDER_PREFIX)) << seen[0];
  EXPECT_EQ(permissions, std::filesystem::perms::owner_all);
  EXPECT_TRUE(held);
  EXPECT_TRUE(spool_is_empty());
}

// What a killed program left is removed at the start of a run; nothing else is.
TEST(SpoolSweep, RemovesOnlyFoldersOfThisUserThatNoLiveProgramHolds) {
  namespace fs = std::filesystem;
  s3client::testing::TempDir spool, elsewhere;
  // Makes a folder as a killed program would leave it: the lock file is there but nobody holds it,
  // and a data file lies beside it. Whether it is removed then depends only on its name, its owner
  // and what kind of entry it is.
  auto stale_looking = [](const fs::path& path) {
    fs::create_directory(path);
    std::ofstream(path / OWNER_LOCK_FILE) << "";
    std::ofstream(path / "0.csv.gz") << "gigabytes";
    return path;
  };
  struct Case {
    std::string what;
    fs::path path;
    bool removed;
  };
  // Has to stay in scope until the sweep is done, because the object holds the folder's lock.
  auto live = IndexFolder::create(spool.path(), SPOOL_FOLDER_PREFIX);
  ASSERT_TRUE(live) << live.error().debug();
  std::ofstream((*live)->path() / "0.csv.gz") << "in use";
  const fs::path target = stale_looking(elsewhere.path() / "target");
  // The link has a fitting name and leads to a folder with a free lock, so a sweep that followed
  // links would delete something outside the spool.
  fs::create_directory_symlink(target, spool.path() / "quarvix-spool-Symlnk");
  const fs::path foreign = stale_looking(spool.path() / "quarvix-spool-Others");
  const bool can_chown =
      ::chown(foreign.c_str(), 65534, 65534) == 0 && ::chown((foreign / OWNER_LOCK_FILE).c_str(), 65534, 65534) == 0;
  std::vector<Case> cases = {
      {"stale, its lock free", stale_looking(spool.path() / "quarvix-spool-a1B2c3"), true},
      {"held by a live owner", (*live)->path(), false},
      {"a symbolic link", spool.path() / "quarvix-spool-Symlnk", false},
      {"an index folder", stale_looking(spool.path() / "quarvix-index-a1B2c3"), false},
      {"another name", stale_looking(spool.path() / "inventory-a1B2c3"), false},
  };
  if (can_chown) cases.push_back({"another user's", foreign, false});
  // Swept once with all the folders side by side, so each case is also tested in the presence of
  // the others.
  auto removed = remove_stale_spool_folders(spool.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(std::find(removed.begin(), removed.end(), c.path) != removed.end(), c.removed);
    // symlink_status looks at the link itself; a plain exists() would follow it and report on the
    // target instead.
    EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), !c.removed);
  }
  EXPECT_EQ(removed.size(), 1u);
  // Checked apart from the link: the link could survive while the files behind it were deleted.
  EXPECT_TRUE(fs::exists(target / "0.csv.gz"));
  EXPECT_TRUE(fs::exists((*live)->path() / "0.csv.gz"));
}

// One configuration as the service's XML answer holds it. The destination is always bucket reports
// with prefix inv/, so the reports of bucket photos and id daily lie under inv/photos/daily/. The
// account and filter elements are left out when their argument is empty, so an absent element is
// tested, not an empty one.
std::string configuration(std::string_view id, std::string_view format, std::string_view versions,
                          std::string_view filter = "", bool enabled = true, std::string_view account = "") {
  return fmt::format(
      "<InventoryConfiguration><Id>{}</Id><IsEnabled>{}</IsEnabled><Destination><S3BucketDestination>{}"
      "<Bucket>arn:aws:s3:::reports</Bucket><Format>{}</Format><Prefix>inv/</Prefix></S3BucketDestination>"
      "</Destination>{}<IncludedObjectVersions>{}</IncludedObjectVersions><Schedule><Frequency>Daily</Frequency>"
      "</Schedule></InventoryConfiguration>",
      id, enabled ? "true" : "false", account.empty() ? "" : fmt::format("<AccountId>{}</AccountId>", account), format,
      filter.empty() ? "" : fmt::format("<Filter><Prefix>{}</Prefix></Filter>", filter), versions);
}

// Marked as not truncated, so the look-up has no reason to ask for a second page and the scripted
// servers need just one answer for this call.
std::string configurations(const std::string& inner) {
  return "<ListInventoryConfigurationsResult>" + inner +
         "<IsTruncated>false</IsTruncated></ListInventoryConfigurationsResult>";
}

// The message is "no", which is why the lines expected for failed calls end in ": no".
std::string error_body(const std::string& code) {
  return "<Error><Code>" + code + "</Code><Message>no</Message></Error>";
}

// Runs look-ups with empty Settings, so each has to ask for the bucket's configurations first. The
// scripted server gives its answers in order and records the requests, which lets a test check
// what was asked as well as what came of it.
class InventoryDiscovery : public ::testing::Test {
 protected:
  Lookup find(const CannedHttpServer& server, const std::string& bucket) {
    env_ = loopback_environment(home_, server.endpoint());
    // Replaces the client of an earlier call, as each server has its own endpoint. It stays in the
    // fixture after find returns, so a test can go on to read the report with it.
    client_.emplace(s3client::load_aws_config("default", env_), session_, env_);
    // The clock stands at the creation time itself, so a report found here has age zero and is not
    // stale.
    InventorySource inventory(Settings{}, *client_, [] { return kCreated; });
    return inventory.find(bucket, {});
  }
  s3client::testing::TempDir home_;
  s3client::Environment env_;
  s3client::S3Session session_{fast_options()};
  std::optional<s3client::S3Client> client_;
};

TEST_F(InventoryDiscovery, AnEnabledCsvConfigurationOfCurrentVersionsLeadsToItsNewestManifest) {
  std::string manifest = manifest_json("photos", "CSV", {{"inv/photos/daily/data/1.csv.gz", "x"}});
  // Three answers for three steps: configurations, folders at the destination, manifest. The
  // disabled and the ORC configuration come before the usable one, so the search must pass over
  // both without a request of its own for either.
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
  // The prefix is put together from the destination's prefix, the source bucket and the
  // configuration's id. The delimiter makes the answer name folders, so the data files need not be
  // listed.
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
  // The first four say nothing, because there is no enabled configuration to speak of or the
  // caller may not see it. The last three have one that cannot serve for a full listing of current
  // CSV rows, and the user is told why.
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
    // One request and no more: a refusal, even with status 501, is not tried again, and a
    // configuration that does not fit never leads to a request to its destination.
    EXPECT_EQ(server.requests().size(), 1u) << c.answer;
  }
}

// A place found by discovery may be empty because the first report is still to come, so nothing is
// said. In the emulator tests the same emptiness under a location from Settings gives a line.
TEST_F(InventoryDiscovery, AConfigurationWithoutADeliveryYetListsTheBucket) {
  CannedHttpServer server({
      CannedResponse::http(200, configurations(configuration("daily", "CSV", "Current"))),
      CannedResponse::http(200, "<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>"),
  });
  auto lookup = find(server, "photos");
  EXPECT_FALSE(lookup.report);
  EXPECT_EQ(lookup.unusable, "");
}

// A destination with a single delivery folder, for tests in which the choice of the newest plays
// no part.
std::string delivery_folders(std::string_view prefix) {
  return fmt::format(
      "<ListBucketResult><IsTruncated>false</IsTruncated>"
      "<CommonPrefixes><Prefix>{}2026-12-15T01-00Z/</Prefix></CommonPrefixes></ListBucketResult>",
      prefix);
}

// Regression: only a refusal was meant to be silent, but every failure of the
// configuration call was (an expired token after an hour of a run, a service
// that keeps failing), and a bucket with a report was listed without a word.
TEST_F(InventoryDiscovery, ALookUpThatFailsOtherThanByRefusalIsALine) {
  struct Case {
    std::vector<CannedResponse> answers;
    std::string unusable;
  };
  // A failure, not a request to slow down (those are tried longer): three attempts.
  const CannedResponse failing = CannedResponse::http(500, error_body("InternalError"));
  const Case cases[] = {
      {{CannedResponse::http(400, error_body("ExpiredToken"))},
       "inventory configurations of photos cannot be read: ExpiredToken: no"},
      {{failing, failing, failing}, "inventory configurations of photos cannot be read: InternalError: no"},
      {{CannedResponse::http(404, error_body("NoSuchBucket"))}, ""},  // its listing says so
  };
  for (const auto& c : cases) {
    CannedHttpServer server(c.answers);
    auto lookup = find(server, "photos");
    EXPECT_FALSE(lookup.report);
    EXPECT_EQ(lookup.unusable, c.unusable) << c.answers[0].bytes;
    // Holds the number of attempts to the number of answers: one for the expired token and the
    // missing bucket, three for the internal error.
    EXPECT_EQ(server.requests().size(), c.answers.size());
  }
}

// Credentials are taken for each bucket's look-up, as listing takes them, so
// that those which expire during a long run are refreshed in time.
TEST_F(InventoryDiscovery, EachLookUpTakesCredentialsAnew) {
  CannedHttpServer server(
      {CannedResponse::http(403, error_body("AccessDenied")), CannedResponse::http(403, error_body("AccessDenied"))});
  int made = 0;
  // This constructor form takes a function that makes a client instead of a finished client. Each
  // call gives a new key id, so the signature of a request shows which client sent it.
  InventorySource inventory(
      Settings{},
      [&](std::stop_token stop) {
        auto env = loopback_environment(home_, server.endpoint());
        env.set("AWS_ACCESS_KEY_ID", fmt::format("KEY{}", ++made));
        return std::make_unique<s3client::S3Client>(s3client::load_aws_config("default", env, stop), session_, env);
      },
      [] { return kCreated; });
  EXPECT_EQ(inventory.find("first", {}).unusable, "");
  EXPECT_EQ(inventory.find("second", {}).unusable, "");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The key id stands in the signed Authorization header. KEY1 and then KEY2 prove that the
  // function ran exactly once for each look-up.
  EXPECT_THAT(requests[0], ::testing::HasSubstr("Credential=KEY1/"));
  EXPECT_THAT(requests[1], ::testing::HasSubstr("Credential=KEY2/"));
}

// The account the configuration names for its destination must own the
// bucket the report is read from: every request to it says so, signed.
TEST_F(InventoryDiscovery, TheDestinationsAccountIsExpectedToOwnIt) {
  const DataFile file{"inv/photos/daily/data/1.csv.gz", gzip(row("photos", "k", 1))};
  CannedHttpServer server({
      CannedResponse::http(200, configurations(configuration("daily", "CSV", "Current", "", true, "111122223333"))),
      CannedResponse::http(200, delivery_folders("inv/photos/daily/")),
      CannedResponse::http(200, manifest_json("photos", "CSV", {file})),
      CannedResponse::http(200, file.bytes),
  });
  auto lookup = find(server, "photos");
  ASSERT_TRUE(lookup.report) << lookup.unusable;
  EXPECT_EQ(lookup.report->destination_owner, "111122223333");
  s3client::testing::TempDir spool;
  size_t rows = 0;
  // A new source is made for the read, so the expected owner can reach the file request only
  // through the report's destination_owner, not through anything the first source remembers.
  auto read = InventorySource(Settings{}, *client_)
                  .read(
                      *lookup.report, spool.path(), [&](S3Object&&) { ++rows; }, [] {}, {});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(rows, 1u);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  // The first request goes to the source bucket, which the destination's account says nothing
  // about.
  EXPECT_THAT(requests[0], ::testing::Not(::testing::HasSubstr("x-amz-expected-bucket-owner")));
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_THAT(requests[i], ::testing::HasSubstr("x-amz-expected-bucket-owner: 111122223333\r\n")) << requests[i];
    // "[^,]*" keeps the match inside the SignedHeaders list, which ends at a comma, so a header
    // that is sent but not signed does not pass.
    EXPECT_THAT(requests[i], ::testing::ContainsRegex("SignedHeaders=[^,]*x-amz-expected-bucket-owner")) << requests[i];
  }
  // An account that is not one is never sent: the configuration is refused.
  CannedHttpServer odd({CannedResponse::http(
      200, configurations(configuration("daily", "CSV", "Current", "", true, "1111-2222-3333")))});
  EXPECT_EQ(find(odd, "photos").unusable, "inventory destination account \"1111-2222-3333\" is not an account id");
}

// Regression: the first usable configuration whose destination could not be
// read ended the search; the next one is tried.
TEST_F(InventoryDiscovery, ADestinationThatCannotBeReadLeadsToTheNextConfiguration) {
  // The answers go first's folder listing, refused, then second's folders and manifest. The
  // configurations are not asked for again, so an extra request would upset this order.
  CannedHttpServer server({
      CannedResponse::http(
          200, configurations(configuration("first", "CSV", "Current") + configuration("second", "CSV", "Current"))),
      CannedResponse::http(403, error_body("AccessDenied")),
      CannedResponse::http(200, delivery_folders("inv/photos/second/")),
      CannedResponse::http(200, manifest_json("photos", "CSV", {{"inv/photos/second/data/1.csv.gz", "x"}})),
  });
  auto lookup = find(server, "photos");
  ASSERT_TRUE(lookup.report) << lookup.unusable;
  EXPECT_EQ(lookup.report->manifest_key, "inv/photos/second/2026-12-15T01-00Z/manifest.json");
}

// Regression: a manifest over the size limit was said to be refused by "the
// receiver", not for its size.
TEST_F(InventoryDiscovery, AManifestOverTheLimitSaysSo) {
  CannedHttpServer server({
      CannedResponse::http(200, configurations(configuration("daily", "CSV", "Current"))),
      CannedResponse::http(200, delivery_folders("inv/photos/daily/")),
      CannedResponse::http(200, std::string((16 << 20) + 1, ' ')),
  });
  EXPECT_EQ(find(server, "photos").unusable,
            "inventory manifest s3://reports/inv/photos/daily/2026-12-15T01-00Z/manifest.json cannot be read: "
            "larger than 16 MiB");
}

}  // namespace
}  // namespace quarvix::inventory
