// The manifest.json of one inventory report, as S3 Inventory writes it next
// to the report's data files:
//
//   {"sourceBucket": "photos", "destinationBucket": "arn:aws:s3:::reports",
//    "version": "2016-11-30", "creationTimestamp": "1797296400000",
//    "fileFormat": "CSV", "fileSchema": "Bucket, Key, Size, LastModifiedDate, ETag",
//    "files": [{"key": "reports/photos/daily/data/0b1c….csv.gz", "size": 1234,
//               "MD5checksum": "f1d9…"}]}
//
// creationTimestamp is milliseconds since the Unix epoch, written as a string
// (a number is taken as well). The file comes from a bucket: any bytes give a
// manifest or an error text, never an exception.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvix::inventory {

struct ReportFile {
  std::string key;
  uint64_t size = 0;  // compressed bytes
  std::string md5;    // of the compressed bytes, lower-case hex
};

// Where the columns a record needs sit in each CSV row. Bucket and Key are
// always there; the other two are optional fields of a configuration.
struct Columns {
  size_t count = 0;
  size_t bucket = 0;
  size_t key = 0;
  std::optional<size_t> size;
  std::optional<size_t> last_modified;
};

struct Manifest {
  std::string source_bucket;
  std::string destination_bucket;  // the bucket's name, without "arn:aws:s3:::"
  std::string file_format;         // "CSV", "ORC", "Parquet" as written
  int64_t created_at_ms = 0;
  std::vector<std::string> schema;  // column names in order
  Columns columns;                  // meaningful for a CSV manifest only
  std::vector<ReportFile> files;

  bool is_csv() const;
};

// A usable manifest, or why not: "manifest.json is not JSON (…)", "manifest
// has no fileSchema", "fileSchema has no Key column", …
std::expected<Manifest, std::string> parse_manifest(std::string_view json);

// "arn:aws:s3:::name" gives "name"; a bare name is kept; anything else
// (another partition's ARN is fine, an empty name is not) gives nothing.
std::optional<std::string> bucket_from_arn(std::string_view arn);

}  // namespace quarvix::inventory
