// Finds and reads the S3 Inventory report of a bucket, so that a very large
// bucket is indexed from the report instead of being listed.
//
// Finding: the settings first (a named location, or "off"); else, when
// discovery is on, the bucket's inventory configurations: an enabled one that
// writes CSV and covers current versions only. Its destination
// (s3://DEST/PREFIX/SOURCE-BUCKET/CONFIG-ID/) holds one folder per delivery,
// named YYYY-MM-DDTHH-MMZ/, each with a manifest.json; the newest folder
// whose manifest can be read is used. The data files are gzip CSV,
// DEST/PREFIX/SOURCE-BUCKET/CONFIG-ID/data/<uuid>.csv.gz.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/inventory/inventory_settings.h"
#include "app/inventory/manifest.h"
#include "app/s3client/s3_client.h"
#include "app/s3client/s3_object.h"

namespace quarvix::inventory {

// One usable CSV report of one source bucket.
struct Report {
  std::string source_bucket;
  std::string destination_bucket;  // where the files are read from
  // The account the configuration names for the destination: every request
  // to it says so (x-amz-expected-bucket-owner). Empty: not named.
  std::string destination_owner;
  std::string manifest_key;
  int64_t created_at = 0;  // Unix seconds (the manifest's creationTimestamp)
  std::string date;        // "2026-12-15", the UTC day of created_at, for display
  bool stale = false;      // older than the settings' max age (still used)
  // A stale report's age, said among the run's warnings when it is used.
  std::string warning;
  Manifest manifest;  // schema columns and files
};

// The spool's folders under the spool directory: owned as index folders are
// (index_folder.h), so that one a killed program left is found and removed.
inline constexpr std::string_view SPOOL_FOLDER_PREFIX = "quarvix-spool-";

// A report file may inflate to at most this many times its compressed size
// (and to 1 MiB whatever its size). Report files of realistic keys compress
// four to six times; the same row over and over, 700 times; zeros, 1,000.
inline constexpr uint64_t kMaxInflationRatio = 100;

// Removes the spool folders under `spool_dir` that no live program owns (see
// remove_stale_index_folders: never a symbolic link, another user's folder, a
// locked one, or a name of another form). Returns the folders removed.
std::vector<std::filesystem::path> remove_stale_spool_folders(const std::filesystem::path& spool_dir);

struct ReadStats {
  uint64_t rows = 0;          // records handed on
  uint64_t skipped_rows = 0;  // malformed rows left out
  uint64_t files = 0;         // report files read
  // Set when reading failed after records had been handed on (a spool file
  // that could not be read back, say): those records stand, the rest are missing.
  std::string failure;
};

// Outcome of looking for a report: none (list the bucket, say nothing), a
// report, or why a report that was expected cannot be used (one line for the
// run's outcome, e.g. "inventory manifest is ORC, not CSV").
struct Lookup {
  std::optional<Report> report;
  std::string unusable;
};

// Makes the client of one look-up or one read, with the credentials as they
// are at that moment: credentials that expire (credential_process, SSO) are
// taken anew for every bucket, as listing takes them.
using ClientMaker = std::function<std::unique_ptr<s3client::S3Client>(std::stop_token)>;

class InventorySource {
 public:
  // `clients` makes the client of each find() and read() (the configuration
  // call on the source bucket, listing and reading the destination). `now`
  // gives Unix seconds (tests fix it).
  InventorySource(Settings settings, ClientMaker clients, std::function<int64_t()> now = {});
  // One client for every request; it must outlive the source.
  InventorySource(Settings settings, s3client::S3Client& client, std::function<int64_t()> now = {});

  // A configuration call that is refused (AccessDenied), not implemented, or
  // about a bucket that does not exist (its listing says so), or an enabled
  // configuration that has not delivered a report yet, gives an empty Lookup
  // (just list); any other failure of the call is a line. Usable
  // configurations are tried in turn until one leads to a report. A stop
  // request gives an empty Lookup.
  Lookup find(const std::string& bucket, std::stop_token stop);

  // Downloads every report file into a spool folder of its own and checks its
  // size (a download ends as soon as it passes the manifest's), MD5 and gzip
  // header before any row is handed on, so that a bad file falls back to
  // listing before any record is added; the manifest's sizes must fit in the
  // free space first. Then inflates each file once, handing its rows on; a
  // gzip stream that turns out corrupt there, or a file that inflates past
  // kMaxInflationRatio times its size, ends the read (rows handed on stand).
  // The spool folder is made under `spool_dir` (created if needed) and
  // removed afterwards, also on error or stop. on_file_end() follows each
  // file's rows: a point to commit a batch. An error text if nothing was
  // handed on (a stop before the rows gives "stopped"); a stop while rows
  // are handed on ends the read within one piece of text.
  std::expected<ReadStats, std::string> read(const Report& report, const std::filesystem::path& spool_dir,
                                             const std::function<void(s3client::S3Object&&)>& on_row,
                                             const std::function<void()>& on_file_end, std::stop_token stop);

 private:
  // The newest report under `location`; `named` when the settings gave it
  // (then a missing report is worth a line).
  Lookup at_location(const std::string& bucket, const Location& location, const std::string& owner, bool named,
                     const s3client::S3Client& client, std::stop_token stop);

  Settings settings_;
  ClientMaker clients_;
  std::function<int64_t()> now_;
};

}  // namespace quarvix::inventory
