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
#include <optional>
#include <stop_token>
#include <string>

#include "app/inventory/inventory_settings.h"
#include "app/inventory/manifest.h"
#include "app/s3client/s3_client.h"
#include "app/s3client/s3_object.h"

namespace quarvix::inventory {

// One usable CSV report of one source bucket.
struct Report {
  std::string source_bucket;
  std::string destination_bucket;  // where the files are read from
  std::string manifest_key;
  int64_t created_at = 0;  // Unix seconds (the manifest's creationTimestamp)
  std::string date;        // "2026-12-15", the UTC day of created_at, for display
  bool stale = false;      // older than the settings' max age (still used)
  Manifest manifest;       // schema columns and files
};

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

class InventorySource {
 public:
  // `client` makes every request (the configuration call on the source
  // bucket, listing and reading the destination); it must outlive the
  // source. `now` gives Unix seconds (tests fix it).
  InventorySource(Settings settings, s3client::S3Client& client, std::function<int64_t()> now = {});

  // A configuration call that is refused or not implemented, or an enabled
  // configuration that has not delivered a report yet, gives an empty Lookup
  // (just list). A stop request gives an empty Lookup.
  Lookup find(const std::string& bucket, std::stop_token stop);

  // Downloads every report file, checks its size, MD5 and gzip stream, and
  // only when ALL files are verified hands rows on, so that a bad file falls
  // back to listing before any record is added. The compressed files are
  // spooled under `spool_dir` (created if needed; the files are deleted
  // afterwards, also on error or stop). on_file_end() follows each file's
  // rows: a point to commit a batch. An error text if nothing was handed on
  // (a stop before the rows gives "stopped").
  std::expected<ReadStats, std::string> read(const Report& report, const std::filesystem::path& spool_dir,
                                             const std::function<void(s3client::S3Object&&)>& on_row,
                                             const std::function<void()>& on_file_end, std::stop_token stop);

 private:
  // The newest report under `location`; `named` when the settings gave it
  // (then a missing report is worth a line).
  Lookup at_location(const std::string& bucket, const Location& location, bool named, std::stop_token stop);

  Settings settings_;
  s3client::S3Client& client_;
  std::function<int64_t()> now_;
};

}  // namespace quarvix::inventory
