// TermHashMap: open-addressing hash table from term bytes to a fixed-size value.
//
// Key record, written once in the table's own arena (value overwritten in place):
//   u16 LE   key length
//   bytes    key
//   V bytes  value (a trivially copyable type chosen by the caller; one size per key)
//
// Slots are 16 bytes (unordered term id, key record address, hash). Probing is
// linear from one past the hash; the table doubles as soon as it is a third
// full, checked at the start of every `mutate_or_create`. Growing moves slots
// only: keys, values and ids stay where they are. No allocation per key
// besides the arena pages and the occasional table growth.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/postings/memory_arena.h"
#include "engine/postings/murmurhash2.h"

namespace lumidex {

using UnorderedTermId = uint64_t;

class TermHashMap {
 public:
  struct KeyValue {
    UnorderedTermId unordered_term_id = 0;
    Addr key_value_addr = NULL_ADDR;
    uint32_t hash = 0;
    bool is_empty() const { return key_value_addr == NULL_ADDR; }
  };
  static_assert(sizeof(KeyValue) == 16);

  // One key of the table, as iteration yields it.
  struct Entry {
    std::span<const uint8_t> key;
    Addr value_addr;
    UnorderedTermId unordered_term_id;
  };

  // Table length = the largest power of two not above `table_size`.
  // REQUIRES: table_size > 0 ("assertion failed: table_size > 0").
  explicit TermHashMap(size_t table_size);

  size_t len() const { return len_; }
  bool is_empty() const { return len_ == 0; }
  size_t table_len() const { return table_.size(); }
  // Table slots x 16; the key arena is not counted.
  size_t mem_usage() const { return table_.size() * sizeof(KeyValue); }

  const MemoryArena& heap() const { return heap_; }

  // Finds or creates `key`. `updater` gets a pointer to the current value
  // (nullptr for a new key) and returns the value to store.
  // REQUIRES: key.size() <= 65535.
  template <typename V, typename Updater>
  UnorderedTermId mutate_or_create(std::span<const uint8_t> key, Updater&& updater) {
    static_assert(std::is_trivially_copyable_v<V>);
    if (is_saturated()) resize();
    const uint32_t hash = murmurhash2(key);
    size_t bucket = hash;
    while (true) {
      bucket = (bucket + 1) & mask_;
      KeyValue& kv = table_[bucket];
      if (kv.is_empty()) {
        V value = updater(static_cast<const V*>(nullptr));
        Addr addr = allocate_key(key, sizeof(V));
        heap_.write(value_addr_of(addr, key.size()), value);
        return occupy(bucket, addr, hash);
      }
      if (kv.hash == hash && key_matches(kv.key_value_addr, key)) {
        Addr value_addr = value_addr_of(kv.key_value_addr, key.size());
        V current = heap_.read<V>(value_addr);
        V next = updater(static_cast<const V*>(&current));
        heap_.write(value_addr, next);
        return kv.unordered_term_id;
      }
    }
  }
  template <typename V, typename Updater>
  UnorderedTermId mutate_or_create(std::string_view key, Updater&& updater) {
    return mutate_or_create<V>(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()),
                               std::forward<Updater>(updater));
  }

  template <typename V>
  V read_value(Addr value_addr) const {
    return heap_.read<V>(value_addr);
  }
  // The value bytes of a key (`len` of them, as stored).
  std::span<const uint8_t> value_bytes(Addr value_addr, size_t len) const { return heap_.slice(value_addr, len); }

  // Iteration in insertion order.
  class Iter {
   public:
    std::optional<Entry> next();

   private:
    friend class TermHashMap;
    explicit Iter(const TermHashMap& map) : map_(&map) {}
    const TermHashMap* map_;
    size_t index_ = 0;
  };
  Iter iter() const { return Iter(*this); }

  template <typename F>
  void for_each(F&& f) const {
    for (uint32_t bucket : occupied_) f(entry_of(table_[bucket]));
  }

 private:
  bool is_saturated() const { return table_.size() < 3 * occupied_.size(); }
  void resize();
  Addr allocate_key(std::span<const uint8_t> key, size_t value_len);
  UnorderedTermId occupy(size_t bucket, Addr addr, uint32_t hash);
  bool key_matches(Addr addr, std::span<const uint8_t> key) const;
  Entry entry_of(const KeyValue& kv) const;
  static Addr value_addr_of(Addr key_addr, size_t key_len) { return key_addr + 2 + static_cast<Addr>(key_len); }

  std::vector<KeyValue> table_;
  MemoryArena heap_;
  size_t mask_ = 0;
  std::vector<uint32_t> occupied_;  // slot indexes in insertion order
  size_t len_ = 0;
};

}  // namespace lumidex
