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
//
// Beside the slots, the key record of every id in insertion order: iteration
// and growth walk that list and the old table front to back instead of
// jumping between slots. A caller with many keys at hand hashes them first
// and prefetches their slots (`prefetch_slot`, `prefetch_key`), so that the
// cache misses of a large table overlap instead of coming one after another.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/common/huge_pages.h"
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
    return mutate_or_create_hashed<V>(key, hash_of(key), std::forward<Updater>(updater));
  }
  // The same with the key's hash computed already by `hash_of`.
  template <typename V, typename Updater>
  UnorderedTermId mutate_or_create_hashed(std::span<const uint8_t> key, uint32_t hash, Updater&& updater) {
    static_assert(std::is_trivially_copyable_v<V>);
    if (is_saturated()) resize();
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

  static uint32_t hash_of(std::span<const uint8_t> key) { return murmurhash2(key); }

  // Asks the cache for the first slot a key of `hash` probes. Only a hint:
  // the table may grow before the key comes.
  void prefetch_slot(uint32_t hash) const { __builtin_prefetch(&table_[(hash + 1) & mask_]); }
  // Asks the cache for the key record the first slot of `hash` names, when
  // that slot holds the same hash (best read after `prefetch_slot` has had
  // time to land).
  void prefetch_key(uint32_t hash) const {
    const KeyValue& kv = table_[(hash + 1) & mask_];
    if (kv.hash == hash && !kv.is_empty()) heap_.prefetch(kv.key_value_addr);
  }
  // The value address of `key` when the first slot of its hash holds it,
  // for looking at the value ahead of the key's turn. Nothing when the key
  // is elsewhere or absent. Best asked after `prefetch_key` has landed.
  std::optional<Addr> value_addr_in_first_slot(std::span<const uint8_t> key, uint32_t hash) const {
    const KeyValue& kv = table_[(hash + 1) & mask_];
    if (kv.hash != hash || kv.is_empty() || !key_matches(kv.key_value_addr, key)) return std::nullopt;
    return value_addr_of(kv.key_value_addr, key.size());
  }

  template <typename V>
  V read_value(Addr value_addr) const {
    return heap_.read<V>(value_addr);
  }
  // Overwrites a value read through `value_addr_in_first_slot`.
  template <typename V>
  void write_value(Addr value_addr, const V& value) {
    heap_.write(value_addr, value);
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
    for (size_t id = 0; id < key_addrs_.size(); ++id) f(entry_of(id));
  }

 private:
  bool is_saturated() const { return table_.size() < 3 * key_addrs_.size(); }
  void resize();
  Addr allocate_key(std::span<const uint8_t> key, size_t value_len);
  UnorderedTermId occupy(size_t bucket, Addr addr, uint32_t hash);
  bool key_matches(Addr addr, std::span<const uint8_t> key) const;
  Entry entry_of(size_t id) const;
  static Addr value_addr_of(Addr key_addr, size_t key_len) { return key_addr + 2 + static_cast<Addr>(key_len); }

  std::vector<KeyValue, HugePageAllocator<KeyValue>> table_;
  MemoryArena heap_;
  size_t mask_ = 0;
  std::vector<Addr> key_addrs_;  // key record of each id, in insertion order
  size_t len_ = 0;
};

}  // namespace lumidex
