// Report files come from a bucket. The first byte picks the input: CSV text
// as it comes out of a file, or the gzip bytes of a file, fed in pieces whose
// size the second byte picks. Any bytes must give rows, skipped rows or a
// gzip error, never a crash, a hang or unbounded memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "app/inventory/inventory_csv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  bool gzip = (data[0] & 1) != 0;
  size_t piece = static_cast<size_t>(data[1]) + 1;
  std::span<const char> input(reinterpret_cast<const char*>(data) + 2, size - 2);
  // Bucket, Key, Size, LastModifiedDate, ETag
  const quarvix::inventory::Columns columns{5, 0, 1, 2, 3};
  auto on_row = [](quarvix::s3client::S3Object&& object) {
    if (object.name.empty() || object.name.size() > quarvix::inventory::kMaxKeyBytes || object.bucket != "b") {
      __builtin_trap();
    }
  };
  if (gzip) {
    // Bounded as a report file is, by a multiple of its compressed size.
    quarvix::inventory::InventoryCsvReader reader(columns, "b", on_row, uint64_t{100} * input.size() + (1 << 20));
    for (size_t at = 0; at < input.size(); at += piece) {
      if (!reader.feed(input.subspan(at, std::min(piece, input.size() - at)))) return 0;
    }
    (void)reader.finish();
  } else {
    quarvix::inventory::CsvRowReader reader(columns, "b", on_row);
    for (size_t at = 0; at < input.size(); at += piece) {
      reader.feed(std::string_view(input.data() + at, std::min(piece, input.size() - at)));
    }
    reader.finish();
  }
  return 0;
}
