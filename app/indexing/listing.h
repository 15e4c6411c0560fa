// What an indexing run lists: the buckets of a profile, pages of their keys,
// and the inventory reports some buckets are read from instead. The S3
// client in the program, fakes in tests and benchmarks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/indexing/key_ranges.h"
#include "app/s3client/s3_error.h"
#include "app/s3client/s3_object.h"

namespace quarvix {

namespace s3client {
class S3Session;
class Environment;
}  // namespace s3client

// Requests in flight at once when the profile does not say (the AWS CLI's
// own default for its `max_concurrent_requests`).
inline constexpr size_t DEFAULT_CONCURRENT_REQUESTS = 10;

// A bucket's newest usable inventory report, as a run shows it.
struct InventoryReportInfo {
  std::string date;    // "2026-12-15": the day the report was written
  bool stale = false;  // older than the age the settings allow; still read
  bool operator==(const InventoryReportInfo&) const = default;
};

// What a bucket's inventory lookup found: a report, or why none can be used
// (empty when the bucket simply has none: it is listed without a note).
struct InventoryLookup {
  std::optional<InventoryReportInfo> report;
  std::string unusable;
};

struct InventoryReadStats {
  uint64_t rows = 0;          // records handed on
  uint64_t skipped_rows = 0;  // malformed rows, skipped
  uint64_t files = 0;         // report files read
  // Why reading stopped after rows were handed on (those rows stand); empty
  // when the whole report was read.
  std::string failure = {};
};

// Every method may be called from several threads at once (a run lists
// several buckets, and ranges of one bucket, side by side).
class Listing {
 public:
  virtual ~Listing() = default;
  // Every bucket of `profile`, or the failure (reported on its line). A stop
  // request ends a request in progress.
  virtual s3client::S3Result<std::vector<s3client::S3Object>> buckets(const std::string& profile,
                                                                      std::stop_token stop) = 0;
  // One page of `bucket`'s keys as `query` asks (without the keys past
  // `query.up_to`: see clip_page), each key as an "object" record of the
  // bucket, in key order. A failure is reported on one line and returned; a
  // stop request ends a request in progress with a Stopped error.
  virtual s3client::S3Result<ListedPage> page(const std::string& bucket, const std::string& profile,
                                              const PageQuery& query, std::stop_token stop) = 0;
  // How many requests the run may have in flight at once for `profile`
  // (none: DEFAULT_CONCURRENT_REQUESTS).
  virtual std::optional<size_t> max_concurrent_requests(const std::string& profile, std::stop_token stop);

  // Inventory reports. Without them (the default) every bucket is listed.
  //
  // Called once at the start of a run, before any lookup: loads what says
  // where reports are. A failure is one note, and every bucket is listed.
  virtual std::expected<void, std::string> prepare_inventory(const std::string& profile, std::stop_token stop);
  // The newest report of `bucket`, if it has one that can be read.
  virtual InventoryLookup inventory(const std::string& bucket, const std::string& profile, std::stop_token stop);
  // Reads the report that inventory() found for `bucket`: checks all its
  // files first, then hands every well-formed row to `on_row` as the record
  // the listing would make, calling `on_file_end` after each file's rows. A
  // stop request ends the read early, which is no failure.
  virtual std::expected<InventoryReadStats, std::string> read_inventory(
      const std::string& bucket, const std::string& profile, std::stop_token stop,
      const std::function<void(s3client::S3Object&&)>& on_row, const std::function<void()>& on_file_end);
};

// The listing of the S3 client, with the process's environment, and the
// inventory reports its settings file names or S3 knows of (see README).
// Prints a "Name: ..., Date: ..." line per record a page keeps and
// "Failed to retrieve objects. Error: ..." per failed page.
std::shared_ptr<Listing> s3_listing();
// The same over `session` with `env` (tools, benchmarks), spooling report
// files in `spool_dir`.
std::shared_ptr<Listing> s3_listing(s3client::S3Session& session, const s3client::Environment& env,
                                    std::filesystem::path spool_dir);

}  // namespace quarvix
