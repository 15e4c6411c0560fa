// The peer's side of the benchmarks that compare with SQLite FTS5: one
// listing record as a row of a table made with the columns
// (name, size, bucket, mod_time, type).
#pragma once

#include <fmt/format.h>
#include <sqlite3.h>

#include <string>

#include "bench/s3_records.h"

namespace quarvix::bench {

// Binds `record` to `insert` ("INSERT INTO t VALUES (?, ?, ?, ?, ?)"), steps
// it and resets it; returns what the step returned (SQLITE_DONE when the row
// went in).
inline int insert_record(sqlite3_stmt* insert, const S3Record& record) {
  const std::string size = fmt::format("{}", record.size);
  const std::string mod_time = fmt::format("{}", record.mod_time);
  sqlite3_bind_text(insert, 1, record.name.data(), static_cast<int>(record.name.size()), SQLITE_STATIC);
  sqlite3_bind_text(insert, 2, size.data(), static_cast<int>(size.size()), SQLITE_STATIC);
  sqlite3_bind_text(insert, 3, record.bucket.data(), static_cast<int>(record.bucket.size()), SQLITE_STATIC);
  sqlite3_bind_text(insert, 4, mod_time.data(), static_cast<int>(mod_time.size()), SQLITE_STATIC);
  sqlite3_bind_text(insert, 5, record.type.data(), static_cast<int>(record.type.size()), SQLITE_STATIC);
  const int status = sqlite3_step(insert);
  sqlite3_reset(insert);
  return status;
}

}  // namespace quarvix::bench
