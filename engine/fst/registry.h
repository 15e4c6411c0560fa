// The builder's registry of written nodes (hash-consing): equal nodes are
// written once. 10000 buckets of 2 cells, most recently used first; a miss
// forgets the least recently used cell of its bucket, so a forgotten node may
// be written again (larger output, still correct). Memory stays bounded.
//
// A bucket's cells are made the first time the bucket is used: a term
// dictionary of a few terms (a segment of one record has one per field)
// touches a handful of buckets, and making all 20000 cells, each with its
// transition list, cost more than building such a transducer. Which node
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

  struct Cell {
    BuilderNode node;
    uint64_t addr = NONE_ADDRESS;  // NONE_ADDRESS: empty
    // hash(node): a cell whose hash differs cannot hold an equal node, so
    // its transitions (elsewhere in memory) are never read for it.
    uint64_t hash = 0;
  };

  // The address of an equal written node, or the cell that now holds `node`
  // and whose address the caller fills in once it is written (valid until
  // the next `find`).
  struct Lookup {
    uint64_t found = NONE_ADDRESS;
    Cell* cell = nullptr;
  };
  Lookup find(const BuilderNode& node);

  static uint64_t hash(const BuilderNode& node);

  // Buckets whose cells have been made.
  size_t num_buckets_made() const { return cells_.size() / MRU_SIZE; }

 private:
  // The first of the MRU_SIZE cells of `bucket`, made empty on first use.
  Cell* bucket_cells(uint32_t bucket);
  void grow_slots();

  // Open addressing from a bucket number to its cells: each slot holds
  // (bucket + 1) << 32 | index of the bucket's first cell, 0 when empty.
  // Kept at most half full.
  std::vector<uint64_t> slots_;
  std::vector<Cell> cells_;
};

}  // namespace lumidex::fst
