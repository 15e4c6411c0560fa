// ExpUnrolledLinkedList: an append-only byte list living in a MemoryArena.
//
// Header (28 bytes, stored by value inside a recorder):
//   u32       len: bytes written so far
//   u32       tail: arena address where the next byte goes, once the list has
//             left its inline part (NULL_ADDR before)
//   20 bytes  inline data: bytes 0..16 hold the first 16 bytes of the list,
//             bytes 16..20 the address (LE) of the first arena block
//
// Block sequence: 16 inline bytes, then arena blocks of 16, 32, 64, ... bytes,
// doubling up to 32,768, then 32,768 each. Every arena block is allocated with
// 4 more bytes after its data, where the address (LE) of the next block is
// written when that block is created.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/postings/memory_arena.h"

namespace lumidex {

struct ExpUnrolledLinkedList {
  static constexpr uint32_t INLINE_LEN = 16;
  static constexpr uint32_t MAX_BLOCK_LEN = 32768;

  uint32_t len = 0;
  Addr tail = NULL_ADDR;
  std::array<uint8_t, 20> inline_data{};

  // Appends every byte of the list, in order, to `output`.
  void read_to_end(const MemoryArena& arena, std::vector<uint8_t>& output) const;
};
static_assert(sizeof(ExpUnrolledLinkedList) == 28);

class ExpUnrolledLinkedListWriter {
 public:
  ExpUnrolledLinkedListWriter(ExpUnrolledLinkedList& list, MemoryArena& arena) : list_(list), arena_(arena) {}

  // Appends the VInt encoding of `value` (1 to 5 bytes).
  void write_u32_vint(uint32_t value);
  void extend_from_slice(std::span<const uint8_t> bytes);

  static void write_u32_vint(ExpUnrolledLinkedList& list, MemoryArena& arena, uint32_t value) {
    ExpUnrolledLinkedListWriter(list, arena).write_u32_vint(value);
  }

 private:
  ExpUnrolledLinkedList& list_;
  MemoryArena& arena_;
};

}  // namespace lumidex
