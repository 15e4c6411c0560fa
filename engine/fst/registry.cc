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

void Registry::make_direct() {
  std::vector<Bucket> direct(TABLE_SIZE);
  for (uint64_t entry : slots_) {
    if (entry != 0) direct[(entry >> 32) - 1] = buckets_[entry & 0xFFFFFFFFu];
  }
  buckets_ = std::move(direct);
  slots_ = {};
  direct_ = true;
}

Registry::Bucket& Registry::bucket_of(uint32_t bucket) {
  if (direct_) {
    Bucket& b = buckets_[bucket];
    // A bucket's front cell holds a node after its first lookup.
    if (!b.cells[0].used) ++num_made_;
    return b;
  }
  if (2 * (num_made_ + 1) > slots_.size()) grow_slots();
  const size_t mask = slots_.size() - 1;
  size_t slot = slot_of(bucket, mask);
  while (slots_[slot] != 0) {
    if ((slots_[slot] >> 32) == uint64_t{bucket} + 1) return buckets_[slots_[slot] & 0xFFFFFFFFu];
    slot = (slot + 1) & mask;
  }
  if (num_made_ == DIRECT_AFTER) {
    make_direct();
    return bucket_of(bucket);
  }
  slots_[slot] = (uint64_t{bucket} + 1) << 32 | buckets_.size();
  ++num_made_;
  return buckets_.emplace_back();
}

bool Registry::holds(const Cell& cell, const BuilderNode& node) const {
  if (cell.is_final != node.is_final || cell.final_output != node.final_output) return false;
  if (cell.num_trans > 1) return nodes_[cell.wide] == node;
  if (node.trans.size() != cell.num_trans) return false;
  if (cell.num_trans == 0) return true;
  const BuilderTransition& t = node.trans[0];
  return t.input == cell.input && t.output == cell.output && t.addr == cell.target;
}

void Registry::store(Cell& cell, const BuilderNode& node) {
  cell.used = true;
  cell.is_final = node.is_final;
  cell.final_output = node.final_output;
  if (node.trans.size() <= 1) {
    cell.num_trans = static_cast<uint8_t>(node.trans.size());
    if (!node.trans.empty()) {
      cell.input = node.trans[0].input;
      cell.output = node.trans[0].output;
      cell.target = node.trans[0].addr;
    }
    return;
  }
  cell.num_trans = 2;
  if (cell.wide == NO_NODE) {
    cell.wide = static_cast<uint32_t>(nodes_.size());
    nodes_.emplace_back();
  }
  BuilderNode& stored = nodes_[cell.wide];
  stored.is_final = node.is_final;
  stored.final_output = node.final_output;
  stored.trans.assign(node.trans.begin(), node.trans.end());
}

Registry::Lookup Registry::find(const BuilderNode& node) {
  const uint64_t node_hash = hash(node);
  Cell* cells = bucket_of(static_cast<uint32_t>(node_hash % TABLE_SIZE)).cells;
  for (size_t j = 0; j < MRU_SIZE; ++j) {
    if (cells[j].addr != NONE_ADDRESS && cells[j].hash == node_hash && holds(cells[j], node)) {
      // Move the hit to the front, shifting the cells before it back.
      for (size_t k = j; k > 0; --k) std::swap(cells[k], cells[k - 1]);
      return {cells[0].addr, nullptr};
    }
  }
  Cell& last = cells[MRU_SIZE - 1];
  store(last, node);
  last.addr = NONE_ADDRESS;
  last.hash = node_hash;
  for (size_t k = MRU_SIZE - 1; k > 0; --k) std::swap(cells[k], cells[k - 1]);
  return {NONE_ADDRESS, &cells[0].addr};
}

}  // namespace lumidex::fst
