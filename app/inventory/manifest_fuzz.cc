// A manifest comes from a bucket: any bytes must give a manifest or an error
// text, never a crash, a hang or an exception.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/inventory/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = quarvix::inventory::parse_manifest(text);
  if (manifest && manifest->is_csv()) {
    const auto& columns = manifest->columns;
    // The columns a reader indexes rows with lie inside the schema.
    if (columns.count != manifest->schema.size() || columns.bucket >= columns.count || columns.key >= columns.count ||
        (columns.size && *columns.size >= columns.count) ||
        (columns.last_modified && *columns.last_modified >= columns.count)) {
      __builtin_trap();
    }
  }
  (void)quarvix::inventory::bucket_from_arn(text);
  return 0;
}
