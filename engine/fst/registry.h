// The builder's registry of written nodes (hash-consing): equal nodes are
// written once. 10000 buckets of 2 cells, most recently used first; a miss
// forgets the least recently used cell of its bucket, so a forgotten node may
// be written again (larger output, still correct). Memory stays bounded.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/fst/node.h"

namespace lumidex::fst {

class Registry {
 public:
  static constexpr size_t TABLE_SIZE = 10000;
  static constexpr size_t MRU_SIZE = 2;

  Registry() : cells_(TABLE_SIZE * MRU_SIZE) {}

  struct Cell {
    BuilderNode node;
    uint64_t addr = NONE_ADDRESS;  // NONE_ADDRESS: empty
  };

  // The address of an equal written node, or the cell that now holds `node`
  // and whose address the caller fills in once it is written.
  struct Lookup {
    uint64_t found = NONE_ADDRESS;
    Cell* cell = nullptr;
  };
  Lookup find(const BuilderNode& node);

  static uint64_t hash(const BuilderNode& node);

 private:
  std::vector<Cell> cells_;
};

}  // namespace lumidex::fst
