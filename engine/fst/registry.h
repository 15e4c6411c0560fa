// The builder's registry of written nodes (hash-consing): equal nodes are
// written once. 10000 buckets of 2 cells, most recently used first; a miss
// forgets the least recently used cell of its bucket, so a forgotten node may
// be written again (larger output, still correct). Memory stays bounded.
//
// A lookup is a cache miss or two on a large transducer, so the cells a
// lookup reads are small: a bucket holds only its cells' hashes, addresses
// and the indices of their nodes, and a stored node (with its transitions
// elsewhere in memory) is read only when its hash equals the one sought.
// Reordering a bucket moves those small fields, never the nodes.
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

  struct Bucket {
    uint64_t hash[MRU_SIZE] = {};
    uint64_t addr[MRU_SIZE] = {NONE_ADDRESS, NONE_ADDRESS};  // NONE_ADDRESS: empty
    uint32_t node[MRU_SIZE] = {NO_NODE, NO_NODE};            // index into nodes_
  };
  static_assert(MRU_SIZE == 2, "Bucket's initialisers list MRU_SIZE cells");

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
