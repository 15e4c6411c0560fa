// The builder's registry of written nodes (hash-consing): equal nodes are
// written once. 10000 buckets of 2 cells, most recently used first; a miss
// forgets the least recently used cell of its bucket, so a forgotten node may
// be written again (larger output, still correct). Memory stays bounded.
//
// A lookup is a cache miss or two on a large transducer, so a bucket is
// small and holds its nodes of at most one transition itself; a wider node
// (with its transitions elsewhere in memory) is read only when its hash
// equals the one sought.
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
  Lookup find(const BuilderNode& node);

  static uint64_t hash(const BuilderNode& node);

  // Buckets used so far.
  size_t num_buckets_made() const { return num_made_; }

 private:
  static constexpr uint32_t NO_NODE = UINT32_MAX;

  // One cell. A node of at most one transition (most nodes of a term
  // dictionary) is held in the cell itself, so storing it on a miss writes
  // the cache line the lookup has just read; a wider node is held in nodes_.
  struct Cell {
    uint64_t hash = 0;
    uint64_t addr = NONE_ADDRESS;  // NONE_ADDRESS: empty
    uint64_t final_output = 0;
    uint64_t output = 0;      // of the one transition
    uint64_t target = 0;      // of the one transition
    uint32_t wide = NO_NODE;  // index into nodes_, kept for reuse once taken
    uint8_t num_trans = 0;    // 0 or 1 in the cell; 2 for a node in nodes_[wide]
    bool is_final = false;
    uint8_t input = 0;  // of the one transition
    bool used = false;  // has held a node
  };
  struct Bucket {
    Cell cells[MRU_SIZE];
  };

  bool holds(const Cell& cell, const BuilderNode& node) const;
  void store(Cell& cell, const BuilderNode& node);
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
  std::vector<BuilderNode> nodes_;
};

}  // namespace lumidex::fst
