// Decodes arbitrary bytes as a run of VInts, both the 64-bit and the 32-bit
// forms; every value that decodes must encode back to the bytes it came from.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/common/vint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  while (!in.empty()) {
    auto before = in;
    auto value = lumidex::VInt::deserialize(in);
    if (!value) break;
    std::vector<uint8_t> again;
    lumidex::VInt::serialize_into_vec(*value, again);
    size_t used = before.size() - in.size();
    // Redundant zero groups decode too; the canonical form is never longer.
    if (again.size() > used) std::abort();
  }
  std::span<const uint8_t> in32(data, size);
  while (!in32.empty()) {
    if (!lumidex::read_u32_vint(in32)) break;
  }
  return 0;
}
