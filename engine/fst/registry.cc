/*
 * Finds an equal node already written, or readies a cell for a new one. The node's hash picks a
 * bucket, bucket_of() makes or locates it, and its cells are compared front to back; a hit moves
 * to the front, while a miss recycles the last cell. A recycled cell has no address until the
 * caller writes one through the returned pointer, which must happen before the next call, since
 * making a bucket can move them all.
 */
#include "engine/fst/registry.h"

#include <utility>

namespace lumidex::fst {
namespace {

// A power of two, and doubling keeps it one, so size - 1 works as a bit mask.
constexpr size_t FIRST_SLOTS = 64;

// The shift binds tighter than the mask: bucket 1 with 64 slots gives 0x9E3779B9 & 63 = 57.
size_t slot_of(uint32_t bucket, size_t mask) {
  return (static_cast<size_t>(bucket) * 0x9E3779B97F4A7C15ull) >> 32 & mask;
}

}  // namespace

// The order of the fields must stay that of hash_one(), or a link looked up both ways would land
// in different buckets.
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
    // The upper half is the bucket number plus one, so even bucket 0 at index 0 gives a nonzero
    // entry.
    size_t slot = slot_of(static_cast<uint32_t>((entry >> 32) - 1), mask);
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = entry;
  }
}

// Cells are copied whole, so their indexes into wide_ stay valid.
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
    if (b.cells[0].shape == 0) ++num_made_;
    return b;
  }
  // Grows before probing, because growing moves the slots. The first call finds no slots and makes
  // 64; with 32 buckets made, 2 * 33 > 64 doubles them. The free half also ends the probe below.
  if (2 * (num_made_ + 1) > slots_.size()) grow_slots();
  const size_t mask = slots_.size() - 1;
  size_t slot = slot_of(bucket, mask);
  while (slots_[slot] != 0) {
    if ((slots_[slot] >> 32) == uint64_t{bucket} + 1) return buckets_[slots_[slot] & 0xFFFFFFFFu];
    slot = (slot + 1) & mask;
  }
  if (num_made_ == DIRECT_AFTER) {
    make_direct();
    // Recurses once, now into the direct branch, which counts the new bucket.
    return bucket_of(bucket);
  }
  // The index is the size before the append: bucket 5, made third, is stored as 6 << 32 | 2.
  slots_[slot] = (uint64_t{bucket} + 1) << 32 | buckets_.size();
  ++num_made_;
  return buckets_.emplace_back();
}

bool Registry::holds(const Cell& cell, uint64_t node_hash, const BuilderNode& node) const {
  if (cell.addr == NONE_ADDRESS || cell.tag != tag_of(node_hash)) return false;
  if ((cell.shape & WIDE) != 0) {
    const WideNode& wide = wide_[cell.wide];
    return wide.hash == node_hash && wide.node == node;
  }
  if (node.final_output != 0 || node.is_final != ((cell.shape & FINAL) != 0)) return false;
  if (node.trans.size() != ((cell.shape & ONE) != 0 ? 1u : 0u)) return false;
  if (node.trans.empty()) return true;
  const BuilderTransition& t = node.trans[0];
  return t.input == cell.input && t.output == cell.output && t.addr == cell.target;
}

void Registry::store(Cell& cell, uint64_t node_hash, const BuilderNode& node) {
  cell.tag = tag_of(node_hash);
  if (node.final_output == 0 && node.trans.size() <= 1) {
    cell.shape = static_cast<uint8_t>(USED | (node.is_final ? FINAL : 0) | (node.trans.empty() ? 0 : ONE));
    if (!node.trans.empty()) {
      cell.input = node.trans[0].input;
      cell.output = node.trans[0].output;
      cell.target = node.trans[0].addr;
    }
    // `wide` is left alone, so a later wide node in this cell reuses its entry and wide_ never
    // outgrows the number of cells.
    return;
  }
  cell.shape = USED | WIDE;
  if (cell.wide == NO_NODE) {
    cell.wide = static_cast<uint32_t>(wide_.size());
    wide_.emplace_back();
  }
  WideNode& stored = wide_[cell.wide];
  stored.hash = node_hash;
  stored.node.is_final = node.is_final;
  stored.node.final_output = node.final_output;
  stored.node.trans.assign(node.trans.begin(), node.trans.end());
}

Registry::Lookup Registry::find(uint64_t node_hash, const BuilderNode& node) {
  Cell* cells = bucket_of(static_cast<uint32_t>(node_hash % TABLE_SIZE)).cells;
  for (size_t j = 0; j < MRU_SIZE; ++j) {
    if (holds(cells[j], node_hash, node)) {
      // Move the hit to the front, shifting the cells before it back.
      for (size_t k = j; k > 0; --k) std::swap(cells[k], cells[k - 1]);
      return {cells[0].addr, nullptr};
    }
  }
  Cell& front = make_front(cells);
  store(front, node_hash, node);
  return {NONE_ADDRESS, &front.addr};
}

Registry::Lookup Registry::find_one(uint64_t node_hash, uint8_t input, uint64_t output, uint64_t target) {
  Cell* cells = bucket_of(static_cast<uint32_t>(node_hash % TABLE_SIZE)).cells;
  const uint16_t tag = tag_of(node_hash);
  for (size_t j = 0; j < MRU_SIZE; ++j) {
    const Cell& c = cells[j];
    // Requiring exactly these shape bits rules out final and wide nodes.
    if (c.addr != NONE_ADDRESS && c.tag == tag && c.shape == (USED | ONE) && c.input == input && c.output == output &&
        c.target == target) {
      for (size_t k = j; k > 0; --k) std::swap(cells[k], cells[k - 1]);
      return {cells[0].addr, nullptr};
    }
  }
  return {NONE_ADDRESS, add_one_to(cells, node_hash, input, output, target)};
}

// Turns [A, B] into [B, A] and clears B's address, so holds() cannot match the cell until it is
// filled in.
Registry::Cell& Registry::make_front(Cell* cells) {
  for (size_t k = MRU_SIZE - 1; k > 0; --k) std::swap(cells[k], cells[k - 1]);
  cells[0].addr = NONE_ADDRESS;
  return cells[0];
}

uint64_t* Registry::add(uint64_t node_hash, const BuilderNode& node) {
  Cell& front = make_front(bucket_of(static_cast<uint32_t>(node_hash % TABLE_SIZE)).cells);
  store(front, node_hash, node);
  return &front.addr;
}

uint64_t* Registry::add_one(uint64_t node_hash, uint8_t input, uint64_t output, uint64_t target) {
  return add_one_to(bucket_of(static_cast<uint32_t>(node_hash % TABLE_SIZE)).cells, node_hash, input, output, target);
}

uint64_t* Registry::add_one_to(Cell* cells, uint64_t node_hash, uint8_t input, uint64_t output, uint64_t target) {
  Cell& front = make_front(cells);
  front.tag = tag_of(node_hash);
  front.shape = USED | ONE;
  front.input = input;
  front.output = output;
  front.target = target;
  return &front.addr;
}

}  // namespace lumidex::fst
