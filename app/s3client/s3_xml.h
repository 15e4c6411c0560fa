// Readers of the XML bodies S3 answers with. The bodies come from the
// network: any bytes give a result or an error value.
//
//   ListAllMyBucketsResult / Buckets / Bucket / {Name, CreationDate}
//   ListBucketResult / {IsTruncated, NextContinuationToken, EncodingType,
//                       Contents / {Key, LastModified}, CommonPrefixes / Prefix}
//   ListInventoryConfigurationsResult (also ListBucketInventoryConfigurationsResult) /
//     {IsTruncated, NextContinuationToken, InventoryConfiguration / {Id, IsEnabled,
//      Destination / S3BucketDestination / {Bucket, Prefix, Format, AccountId},
//      Filter / Prefix, IncludedObjectVersions, OptionalFields / Field, Schedule / Frequency}}
//   Error / {Code, Message, Region}
// Namespaces are not checked (emulators use their own). Timestamps are
// ISO 8601 in UTC ("2026-12-15T13:18:26.123Z"). With EncodingType "url" the
// keys are form-encoded ("+" for a space, %XX for other bytes).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/s3client/s3_error.h"
#include "app/s3client/s3_object.h"

namespace quarvix::s3client {

struct BucketEntry {
  std::optional<std::string> name;
  std::optional<DateTime> creation_date;
};

struct ObjectEntry {
  std::optional<std::string> key;
  std::optional<DateTime> last_modified;
};

struct ListObjectsPage {
  std::vector<ObjectEntry> contents;
  std::vector<std::string> common_prefixes;  // decoded like the keys
  bool is_truncated = false;
  std::optional<std::string> next_continuation_token;
};

struct InventoryConfiguration {
  std::string id;
  bool enabled = false;
  std::string destination_bucket;  // as written: "arn:aws:s3:::reports"
  std::string destination_prefix;  // "" when absent
  std::string format;              // "CSV", "ORC", "Parquet"
  std::string account_id;
  std::string filter_prefix;             // only keys under it are reported
  std::string included_object_versions;  // "Current" or "All"
  std::vector<std::string> optional_fields;
  std::string frequency;  // "Daily" or "Weekly"
};

struct InventoryConfigurationsPage {
  std::vector<InventoryConfiguration> configurations;
  bool is_truncated = false;
  std::optional<std::string> next_continuation_token;
};

struct ErrorBody {
  std::string code;
  std::string message;
  std::string region;  // AuthorizationHeaderMalformed and redirects name the bucket's region
};

S3Result<std::vector<BucketEntry>> parse_list_buckets(std::string_view body);
S3Result<ListObjectsPage> parse_list_objects_v2(std::string_view body);
S3Result<InventoryConfigurationsPage> parse_inventory_configurations(std::string_view body);
std::optional<ErrorBody> parse_error_body(std::string_view body);

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+00:00)"; anything else gives nothing.
std::optional<DateTime> parse_timestamp(std::string_view text);
// Undoes form encoding; a broken escape gives nothing.
std::optional<std::string> form_decode(std::string_view text);

}  // namespace quarvix::s3client
