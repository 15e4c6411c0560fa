// The listing side of a run: every bucket of a run listed side by side, with
// up to `concurrency` requests in flight at once across buckets and key
// ranges, handing records to a bounded queue that indexing (or a counter, in
// the listing-only mode) empties.
//
// Each bucket starts as one stream over its whole key space: first its
// inventory report is looked for (a report is read on that stream instead of
// listing), then its first page is asked for. Streams take turns in the
// order they were made, one page per turn. A page that comes back truncated
// while fewer than `concurrency` streams have work splits the rest of its
// range (key_ranges.h) into further streams, so one large bucket is never one
// request at a time; the ranges partition the keys exactly, so no key is
// handed on twice or missed.
//
// A failed page fails its bucket: the failure names the page counted within
// its range (the first page of a range split off is page 1), the bucket's
// other ranges ask for no further page, and what was handed on stays. The
// bucket ends once all its ranges have ended.
//
// Memory: a stream blocks while the queue is full, so listing runs ahead of
// the consumer by the queue's capacity plus the pages in the streams' hands
// (at most `concurrency` pages).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/base/bounded_queue.h"
#include "app/indexing/listing.h"
#include "app/s3client/s3_object.h"

namespace quarvix {

// What streams hand on. For each bucket: `bucket_start` (its own record)
// before anything else of it; for a bucket read from its report
// `report_start`, its rows as `report_record` with `file_end` after each
// report file; listed keys as `record`; `bucket_end` once every range ended.
struct StreamItem {
  enum class Kind { bucket_start, report_start, report_record, file_end, record, bucket_end };
  Kind kind = Kind::record;
  size_t bucket = 0;  // its place in the bucket list
  s3client::S3Object record{};
  std::optional<InventoryReportInfo> report{};
};

// A bucket whose listing failed: on which page (from 1, within its range) and why.
struct BucketFailure {
  std::string bucket;
  uint64_t page = 0;
  std::string reason;  // "AccessDenied: Access Denied"
  bool operator==(const BucketFailure&) const = default;
};

// A bucket that was read from its inventory report.
struct InventoryRead {
  std::string bucket;
  std::string date;
  bool stale = false;
  uint64_t objects = 0;       // rows added
  uint64_t skipped_rows = 0;  // malformed rows left out
  bool operator==(const InventoryRead&) const = default;
};

// Why a bucket's report was not read (the bucket was listed instead), or,
// with no bucket, why no report was looked for at all.
struct InventoryNote {
  std::string bucket;
  std::string note;
  bool operator==(const InventoryNote&) const = default;
};

struct StreamOptions {
  size_t concurrency = DEFAULT_CONCURRENT_REQUESTS;
  int page_keys = 0;  // keys asked for per page; 0: the service's page size (1000 on S3)
};

// What the streams met, each list in bucket order.
struct StreamsSummary {
  std::vector<BucketFailure> failures;
  std::vector<InventoryRead> reports;
  std::vector<InventoryNote> notes;
  uint64_t requests = 0;  // pages asked for
};

// Lists `buckets` into `out` until every bucket has ended or `stop` is
// requested (then every request in progress ends and no item follows).
// Leaves `out` open. Returns once every stream has ended.
StreamsSummary run_streams(Listing& listing, const std::string& profile, const std::vector<s3client::S3Object>& buckets,
                           const StreamOptions& options, BoundedQueue<StreamItem>& out, std::stop_token stop);

// The listing-only mode: the same streams over every bucket of `profile`,
// nothing indexed (benchmarks compare a run against it). Concurrency as a
// run would take it unless given.
struct ListingOnly {
  uint64_t buckets = 0;
  uint64_t objects = 0;  // listed keys and report rows
  StreamsSummary summary;
  std::string list_error;  // the bucket list failed
};
ListingOnly list_only(Listing& listing, const std::string& profile, std::optional<size_t> concurrency = std::nullopt,
                      std::stop_token stop = {});

// The concurrency a run over `profile` takes.
size_t concurrency_for(Listing& listing, const std::string& profile, std::stop_token stop);

}  // namespace quarvix
