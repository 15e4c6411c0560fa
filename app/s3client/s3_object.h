// One listed bucket or object, as the listing hands it to the index.
#pragma once

#include <cstdint>
#include <string>

namespace quarvix::s3client {

// A point in time as S3 reports it: whole seconds since the Unix epoch and
// the nanoseconds within that second.
struct DateTime {
  int64_t seconds = 0;
  uint32_t subsecond_nanos = 0;

  // `DateTime { seconds: 1700000000, subsecond_nanos: 123000000 }`
  std::string debug() const;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

struct S3Object {
  std::string name;    // bucket name, or object key
  std::string bucket;  // the bucket itself, or the bucket that was listed
  uint64_t size = 0;   // bytes, where the source tells (an inventory report); a listing: 0
  DateTime mod_time;   // creation date of a bucket, last-modified time of an object
  std::string ftype;   // "bucket" or "object"

  friend bool operator==(const S3Object&, const S3Object&) = default;
};

}  // namespace quarvix::s3client
