#include "engine/fst/registry.h"

#include <utility>

namespace lumidex::fst {

uint64_t Registry::hash(const BuilderNode& node) {
  // FNV-1a's basis and prime, applied to whole 64-bit values.
  constexpr uint64_t PRIME = 0x100000001b3;
  uint64_t h = 0xcbf29ce484222325;
  h = (h ^ static_cast<uint64_t>(node.is_final)) * PRIME;
  h = (h ^ node.final_output) * PRIME;
  for (const BuilderTransition& t : node.trans) {
    h = (h ^ t.input) * PRIME;
    h = (h ^ t.output) * PRIME;
    h = (h ^ t.addr) * PRIME;
  }
  return h;
}

Registry::Lookup Registry::find(const BuilderNode& node) {
  Cell* bucket = &cells_[(hash(node) % TABLE_SIZE) * MRU_SIZE];
  for (size_t j = 0; j < MRU_SIZE; ++j) {
    if (bucket[j].addr != NONE_ADDRESS && bucket[j].node == node) {
      // Move the hit to the front, shifting the cells before it back.
      for (size_t k = j; k > 0; --k) std::swap(bucket[k], bucket[k - 1]);
      return {bucket[0].addr, nullptr};
    }
  }
  Cell& last = bucket[MRU_SIZE - 1];
  last.node.is_final = node.is_final;
  last.node.final_output = node.final_output;
  last.node.trans.assign(node.trans.begin(), node.trans.end());
  last.addr = NONE_ADDRESS;
  for (size_t k = MRU_SIZE - 1; k > 0; --k) std::swap(bucket[k], bucket[k - 1]);
  return {NONE_ADDRESS, &bucket[0]};
}

}  // namespace lumidex::fst
