#include "engine/postings/term_hashmap.h"

#include <bit>

#include "engine/common/assert.h"

namespace lumidex {

TermHashMap::TermHashMap(size_t table_size) {
  LUMIDEX_ASSERT(table_size > 0, "assertion failed: table_size > 0");
  size_t len = std::bit_floor(table_size);
  table_.assign(len, KeyValue{});
  mask_ = len - 1;
  key_addrs_.reserve(len / 2);
}

void TermHashMap::resize() {
  size_t new_len = table_.size() * 2;
  std::vector<KeyValue, HugePageAllocator<KeyValue>> old = std::move(table_);
  table_.assign(new_len, KeyValue{});
  mask_ = new_len - 1;
  // The old table front to back: its slots are read in order and written to
  // two places of the new table that move forward with them, instead of
  // jumping about both tables in insertion order. Where a key lands depends
  // on the order keys are placed in, but no reader sees slots: iteration
  // follows the ids.
  for (const KeyValue& kv : old) {
    if (kv.is_empty()) continue;
    size_t bucket = kv.hash;
    do {
      bucket = (bucket + 1) & mask_;
    } while (!table_[bucket].is_empty());
    table_[bucket] = kv;
  }
}

Addr TermHashMap::allocate_key(std::span<const uint8_t> key, size_t value_len) {
  LUMIDEX_ASSERT(key.size() <= 0xFFFF, "term hash map: key longer than 65535 bytes");
  Addr addr = heap_.allocate_space(2 + key.size() + value_len);
  uint8_t len_le[2] = {static_cast<uint8_t>(key.size()), static_cast<uint8_t>(key.size() >> 8)};
  heap_.write_bytes(addr, len_le);
  heap_.write_bytes(addr + 2, key);
  return addr;
}

UnorderedTermId TermHashMap::occupy(size_t bucket, Addr addr, uint32_t hash) {
  UnorderedTermId id = len_++;
  table_[bucket] = KeyValue{id, addr, hash};
  key_addrs_.push_back(addr);
  return id;
}

bool TermHashMap::key_matches(Addr addr, std::span<const uint8_t> key) const {
  auto len_le = heap_.slice(addr, 2);
  size_t stored_len = static_cast<size_t>(len_le[0]) | static_cast<size_t>(len_le[1]) << 8;
  if (stored_len != key.size()) return false;
  auto stored = heap_.slice(addr + 2, stored_len);
  return key.empty() || std::memcmp(stored.data(), key.data(), key.size()) == 0;
}

TermHashMap::Entry TermHashMap::entry_of(size_t id) const {
  const Addr addr = key_addrs_[id];
  auto len_le = heap_.slice(addr, 2);
  size_t key_len = static_cast<size_t>(len_le[0]) | static_cast<size_t>(len_le[1]) << 8;
  return Entry{heap_.slice(addr + 2, key_len), value_addr_of(addr, key_len), id};
}

std::optional<TermHashMap::Entry> TermHashMap::Iter::next() {
  if (index_ >= map_->key_addrs_.size()) return std::nullopt;
  return map_->entry_of(index_++);
}

}  // namespace lumidex
