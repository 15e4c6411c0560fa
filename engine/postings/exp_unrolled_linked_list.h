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
#include <bit>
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

  // Appends the VInt encoding of `value` (1 to 5 bytes). Recorders call this
  // for every token, and nearly always the bytes fit in the inline part or
  // the current block: those are written in place, and only a write that
  // needs a new block goes through `extend_from_slice`.
  void write_u32_vint(uint32_t value) {
    uint8_t buffer[5];
    uint32_t n = 0;
    while (value >= 128) {
      buffer[n++] = static_cast<uint8_t>(value & 0x7F);
      value >>= 7;
    }
    buffer[n++] = static_cast<uint8_t>(value | 0x80);
    const uint32_t len = list_.len;
    uint8_t* dest = nullptr;
    if (len + n <= ExpUnrolledLinkedList::INLINE_LEN) {
      dest = list_.inline_data.data() + len;
    } else if (len > ExpUnrolledLinkedList::INLINE_LEN && len <= ExpUnrolledLinkedList::MAX_BLOCK_LEN &&
               std::bit_ceil(len) - len >= n) {
      // Blocks double up to MAX_BLOCK_LEN, so up to there the current one
      // ends at the next power of two of the length.
      dest = arena_.slice_mut(list_.tail, n).data();
      list_.tail += n;
    } else {
      extend_from_slice({buffer, n});
      return;
    }
    for (uint32_t i = 0; i < n; ++i) dest[i] = buffer[i];
    list_.len = len + n;
  }
  void extend_from_slice(std::span<const uint8_t> bytes);

  static void write_u32_vint(ExpUnrolledLinkedList& list, MemoryArena& arena, uint32_t value) {
    ExpUnrolledLinkedListWriter(list, arena).write_u32_vint(value);
  }

 private:
  ExpUnrolledLinkedList& list_;
  MemoryArena& arena_;
};

}  // namespace lumidex
