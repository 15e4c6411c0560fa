// Helpers of the inventory tests (header-only, included by tests only).
#pragma once

#include <zlib.h>

#include <ostream>
#include <string>
#include <string_view>

#include "app/s3client/s3_object.h"

namespace quarvix::inventory::testing {

// One gzip member holding `text`.
inline std::string gzip(std::string_view text) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace quarvix::inventory::testing

namespace quarvix::s3client {

// Readable failures for records compared in tests.
inline void PrintTo(const S3Object& object, std::ostream* out) {
  *out << "S3Object { name: \"" << object.name << "\", bucket: \"" << object.bucket << "\", size: " << object.size
       << ", mod_time: " << object.mod_time.debug() << ", ftype: \"" << object.ftype << "\" }";
}

}  // namespace quarvix::s3client
