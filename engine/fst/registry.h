// The builder's registry of written nodes (hash-consing): equal nodes are
// written once. 10000 buckets of 2 cells, most recently used first; a miss
// forgets the least recently used cell of its bucket, so a forgotten node may
// be written again (larger output, still correct). Memory stays bounded.
//
// A lookup is a cache miss on a large transducer, so a bucket is one cache
// line and holds its plain nodes (at most one transition, no final output)
// itself; any other node (kept elsewhere in memory) is read only when its
// hash equals the one sought.
//
// Buckets are made the first time they are used: a term dictionary of a few
// terms (a segment of one record has one per field) touches a handful of
// buckets, and making all 10000 cost more than building such a transducer.
// Until DIRECT_AFTER buckets are made they are found through a small open
// addressing table; past that, the registry moves them into a plain array
// indexed by bucket number, one memory access less per lookup. Which node
// lands in which bucket and cell is the same either way, so the bytes are too.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/fst/node.h"

namespace lumidex::fst {

class Registry {
 public:
  static constexpr size_t TABLE_SIZE = 10000;
  static constexpr size_t MRU_SIZE = 2;
  // Buckets made before they move into the plain array.
  static constexpr size_t DIRECT_AFTER = 1024;

  // The address of an equal written node, or the address field of the cell
  // that now holds `node`, which the caller fills in once it is written
  // (valid until the next `find`).
  struct Lookup {
    uint64_t found = NONE_ADDRESS;
    uint64_t* addr = nullptr;
  };
  Lookup find(const BuilderNode& node) { return find(hash(node), node); }
  // `node_hash` is hash(node).
  Lookup find(uint64_t node_hash, const BuilderNode& node);
  // The same for the commonest node of a term dictionary, the link of a
  // chain: not final, one transition, no final output. `node_hash` is
  // hash_one(input, output, target).
  Lookup find_one(uint64_t node_hash, uint8_t input, uint64_t output, uint64_t target);

  // What a missing find() / find_one() does, without comparing: for a node
  // known to be new (one of its transitions leads to the node written last,
  // which no registered node can reach). Returns the cell's address field.
  uint64_t* add(uint64_t node_hash, const BuilderNode& node);
  uint64_t* add_one(uint64_t node_hash, uint8_t input, uint64_t output, uint64_t target);

  // Starts loading the bucket of `node_hash`, so that the work done before
  // its `find` hides the cache miss (a large registry is mostly misses).
  void prefetch(uint64_t node_hash) const {
    if (direct_) __builtin_prefetch(&buckets_[node_hash % TABLE_SIZE], 1);
  }

  static uint64_t hash(const BuilderNode& node);
  // hash() of the node find_one() takes, without making it.
  static uint64_t hash_one(uint8_t input, uint64_t output, uint64_t target) {
    constexpr uint64_t PRIME = 0x100000001b3;
    // The basis folded with is_final = 0 and final_output = 0.
    constexpr uint64_t START = (0xcbf29ce484222325ull * PRIME) * PRIME;
    uint64_t h = (START ^ input) * PRIME;
    h = (h ^ output) * PRIME;
    return (h ^ target) * PRIME;
  }

  // Buckets used so far.
  size_t num_buckets_made() const { return num_made_; }

 private:
  static constexpr uint32_t NO_NODE = UINT32_MAX;
  // Cell::shape bits.
  static constexpr uint8_t USED = 1;   // has held a node
  static constexpr uint8_t FINAL = 2;  // a node held in the cell is final
  static constexpr uint8_t ONE = 4;    // ... and has one transition (else none)
  static constexpr uint8_t WIDE = 8;   // the node is in wide_[wide]

  // One cell: 32 bytes, so that a bucket is one cache line. A node without
  // final output and with at most one transition (nearly every node of a
  // term dictionary) is held in the cell itself, so storing it on a miss
  // writes the line the lookup has just read; any other node is held in
  // wide_. `tag` is the top of the node's hash: a node whose tag differs is
  // not compared at all.
  struct Cell {
    uint64_t addr = NONE_ADDRESS;  // NONE_ADDRESS: empty
    uint64_t output = 0;           // of the one transition
    uint64_t target = 0;           // of the one transition
    uint32_t wide = NO_NODE;       // index into wide_, kept for reuse once taken
    uint16_t tag = 0;
    uint8_t input = 0;  // of the one transition
    uint8_t shape = 0;
  };
  static_assert(sizeof(Cell) == 32);
  struct alignas(64) Bucket {
    Cell cells[MRU_SIZE];
  };
  static_assert(sizeof(Bucket) == 64);
  struct WideNode {
    uint64_t hash = 0;
    BuilderNode node;
  };

  static uint16_t tag_of(uint64_t node_hash) { return static_cast<uint16_t>(node_hash >> 48); }
  bool holds(const Cell& cell, uint64_t node_hash, const BuilderNode& node) const;
  void store(Cell& cell, uint64_t node_hash, const BuilderNode& node);
  // Makes the least recently used cell the front one, for a new node.
  static Cell& make_front(Cell* cells);
  static uint64_t* add_one_to(Cell* cells, uint64_t node_hash, uint8_t input, uint64_t output, uint64_t target);
  Bucket& bucket_of(uint32_t bucket);
  void grow_slots();
  void make_direct();

  // Before the move to the plain array: open addressing from a bucket number
  // to its place in buckets_; each slot holds (bucket + 1) << 32 | index,
  // 0 when empty. Kept at most half full.
  std::vector<uint64_t> slots_;
  std::vector<Bucket> buckets_;
  bool direct_ = false;
  size_t num_made_ = 0;
  std::vector<WideNode> wide_;
};

}  // namespace lumidex::fst
