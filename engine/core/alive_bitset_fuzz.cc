// Opens arbitrary bytes as a deletes file; the first byte is max_doc.
#include <cstdint>
#include <span>

#include "engine/core/alive_bitset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t max_doc = data[0];
  auto bitset = lumidex::AliveBitSet::open(lumidex::OwnedBytes::copy_of(std::span(data + 1, size - 1)), max_doc);
  if (!bitset) return 0;
  uint32_t alive = 0;
  for (uint32_t doc = 0; doc < max_doc; ++doc) alive += bitset->is_alive(doc);
  if (alive != bitset->num_alive_docs()) __builtin_trap();
  return 0;
}
