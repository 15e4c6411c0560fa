// IndexingContext: the in-memory state one segment writer indexes into.
//
// `term_index` maps full term bytes to the recorder value of each term (keys
// and values in the table's own arena); `arena` holds the recorders' byte
// lists. The memory figure counts the table slots and the list pages, not the
// pages holding the key records: the segment writer's flush decision rests on
// exactly this sum.
#pragma once

#include <cstddef>

#include "engine/postings/memory_arena.h"
#include "engine/postings/term_hashmap.h"

namespace lumidex {

struct IndexingContext {
  explicit IndexingContext(size_t table_size) : term_index(table_size) {}

  TermHashMap term_index;
  MemoryArena arena;

  size_t mem_usage() const { return term_index.mem_usage() + arena.mem_usage(); }
};

}  // namespace lumidex
