// Parses arbitrary bytes as .managed.json; the result must round-trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/directory/managed_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumidex;
  auto paths = parse_managed_paths({data, size});
  if (!paths) return 0;
  auto again = parse_managed_paths(serialize_managed_paths(*paths));
  if (!again || *again != *paths) std::abort();
  return 0;
}
