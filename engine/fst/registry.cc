#include "engine/fst/registry.h"

#include <utility>

namespace lumidex::fst {
namespace {

constexpr size_t FIRST_SLOTS = 64;

size_t slot_of(uint32_t bucket, size_t mask) {
  return (static_cast<size_t>(bucket) * 0x9E3779B97F4A7C15ull) >> 32 & mask;
}

}  // namespace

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

void Registry::grow_slots() {
  std::vector<uint64_t> old = std::move(slots_);
  slots_.assign(old.empty() ? FIRST_SLOTS : old.size() * 2, 0);
  const size_t mask = slots_.size() - 1;
  for (uint64_t entry : old) {
    if (entry == 0) continue;
    size_t slot = slot_of(static_cast<uint32_t>((entry >> 32) - 1), mask);
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = entry;
  }
}

Registry::Cell* Registry::bucket_cells(uint32_t bucket) {
  if (2 * (num_buckets_made() + 1) > slots_.size()) grow_slots();
  const size_t mask = slots_.size() - 1;
  size_t slot = slot_of(bucket, mask);
  while (slots_[slot] != 0) {
    if ((slots_[slot] >> 32) == uint64_t{bucket} + 1) return &cells_[slots_[slot] & 0xFFFFFFFFu];
    slot = (slot + 1) & mask;
  }
  const size_t first = cells_.size();
  cells_.resize(first + MRU_SIZE);
  slots_[slot] = (uint64_t{bucket} + 1) << 32 | first;
  return &cells_[first];
}

Registry::Lookup Registry::find(const BuilderNode& node) {
  const uint64_t node_hash = hash(node);
  Cell* bucket = bucket_cells(static_cast<uint32_t>(node_hash % TABLE_SIZE));
  for (size_t j = 0; j < MRU_SIZE; ++j) {
    if (bucket[j].addr != NONE_ADDRESS && bucket[j].hash == node_hash && bucket[j].node == node) {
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
  last.hash = node_hash;
  for (size_t k = MRU_SIZE - 1; k > 0; --k) std::swap(bucket[k], bucket[k - 1]);
  return {NONE_ADDRESS, &bucket[0]};
}

}  // namespace lumidex::fst
