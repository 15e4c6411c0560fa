// Decodes arbitrary bytes as meta.json; whatever decodes must re-encode and
// decode to the same metadata.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/common/utf8.h"
#include "engine/core/index_meta.h"

// Input that fails the UTF-8 check or the decoder ends the run with 0. The rest is tracked,
// written by to_pretty_json and decoded again; a difference in opstamp, segment count, settings or
// payload aborts, which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumidex;
  if (!is_valid_utf8({data, size})) return 0;
  auto parsed = parse_index_meta(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  SegmentMetaInventory inventory;
  IndexMeta meta = parsed->track(inventory);
  auto again = parse_index_meta(meta.to_pretty_json());
  if (!again || again->opstamp != parsed->opstamp || again->segments.size() != parsed->segments.size() ||
      again->index_settings != parsed->index_settings || again->payload != parsed->payload) {
    std::abort();
  }
  return 0;
}
