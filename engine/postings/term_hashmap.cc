#include "engine/postings/term_hashmap.h"

#include <bit>

#include "engine/common/assert.h"

namespace lumidex {

TermHashMap::TermHashMap(size_t table_size) {
  LUMIDEX_ASSERT(table_size > 0, "assertion failed: table_size > 0");
  size_t len = std::bit_floor(table_size);
  table_.assign(len, KeyValue{});
  mask_ = len - 1;
  occupied_.reserve(len / 2);
}

void TermHashMap::resize() {
  size_t new_len = table_.size() * 2;
  std::vector<KeyValue> old = std::move(table_);
  table_.assign(new_len, KeyValue{});
  mask_ = new_len - 1;
  for (uint32_t& slot : occupied_) {
    const KeyValue& kv = old[slot];
    size_t bucket = kv.hash;
    do {
      bucket = (bucket + 1) & mask_;
    } while (!table_[bucket].is_empty());
    table_[bucket] = kv;
    slot = static_cast<uint32_t>(bucket);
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
  occupied_.push_back(static_cast<uint32_t>(bucket));
  return id;
}

bool TermHashMap::key_matches(Addr addr, std::span<const uint8_t> key) const {
  auto len_le = heap_.slice(addr, 2);
  size_t stored_len = static_cast<size_t>(len_le[0]) | static_cast<size_t>(len_le[1]) << 8;
  if (stored_len != key.size()) return false;
  auto stored = heap_.slice(addr + 2, stored_len);
  return key.empty() || std::memcmp(stored.data(), key.data(), key.size()) == 0;
}

TermHashMap::Entry TermHashMap::entry_of(const KeyValue& kv) const {
  auto len_le = heap_.slice(kv.key_value_addr, 2);
  size_t key_len = static_cast<size_t>(len_le[0]) | static_cast<size_t>(len_le[1]) << 8;
  return Entry{heap_.slice(kv.key_value_addr + 2, key_len), value_addr_of(kv.key_value_addr, key_len),
               kv.unordered_term_id};
}

std::optional<TermHashMap::Entry> TermHashMap::Iter::next() {
  if (index_ >= map_->occupied_.size()) return std::nullopt;
  return map_->entry_of(map_->table_[map_->occupied_[index_++]]);
}

}  // namespace lumidex
