// The rows of an S3 Inventory CSV report, read as a stream.
//
// A row is one line ("\n", or "\r\n") of comma-separated fields, each in
// double quotes ("" inside stands for one quote); the manifest's fileSchema
// names the columns. There is no header line. Keys are form-encoded ("+" for
// a space, %XX for other bytes); LastModifiedDate is ISO 8601 in UTC
// ("2026-12-15T01:02:03.000Z"); Size is a decimal count of bytes.
//
// A malformed row (another number of fields, broken quoting, a broken escape,
// a key that is not UTF-8 once decoded or longer than S3 allows, a bad size
// or date, another bucket)
// is skipped and counted; it never ends the report. Lines longer than
// kMaxLineBytes are skipped whole, so memory stays bounded.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/inventory/gzip_stream.h"
#include "app/inventory/manifest.h"
#include "app/s3client/s3_object.h"

namespace quarvix::inventory {

// A key of 1,024 bytes, fully escaped, with every optional field beside it
// stays far below this.
inline constexpr size_t kMaxLineBytes = 64 << 10;
// S3's limit on a key's length (decoded, in bytes): a longer one is no key.
inline constexpr size_t kMaxKeyBytes = 1024;

using RowSink = std::function<void(s3client::S3Object&&)>;

// CSV text in, records out.
class CsvRowReader {
 public:
  // Rows of buckets other than `bucket` are skipped: a report of one bucket
  // never adds records to another.
  CsvRowReader(Columns columns, std::string bucket, RowSink on_row);

  void feed(std::string_view text);
  // The last line may lack its "\n".
  void finish();

  uint64_t rows() const { return rows_; }
  uint64_t skipped_rows() const { return skipped_; }

 private:
  void line(std::string_view text);
  bool split(std::string_view text);

  Columns columns_;
  std::string bucket_;
  RowSink on_row_;
  std::string pending_;              // a line begun in an earlier piece
  bool overlong_ = false;            // discarding the rest of a line longer than kMaxLineBytes
  std::vector<std::string> fields_;  // reused from row to row
  uint64_t rows_ = 0;
  uint64_t skipped_ = 0;
};

// Gzip CSV bytes in, records out.
class InventoryCsvReader {
 public:
  // Inflating past `max_text_bytes` ends the file (an error), and so does a
  // stop request; either is seen within one piece of text.
  InventoryCsvReader(Columns columns, std::string bucket, RowSink on_row, uint64_t max_text_bytes = UINT64_MAX,
                     std::stop_token stop = {});

  // A corrupt gzip stream is an error text, as are "stopped" and "inflates to
  // more than N bytes"; malformed rows are not.
  std::expected<void, std::string> feed(std::span<const char> gzip_bytes);
  std::expected<void, std::string> finish();

  uint64_t rows() const { return rows_.rows(); }
  uint64_t skipped_rows() const { return rows_.skipped_rows(); }
  bool text_limit_reached() const { return text_limit_reached_; }

 private:
  GzipInflater gzip_;
  CsvRowReader rows_;
  uint64_t max_text_bytes_;
  uint64_t text_bytes_ = 0;
  bool text_limit_reached_ = false;
  std::stop_token stop_;
};

}  // namespace quarvix::inventory
