/*
 * Appends bytes to a list that starts in its header and goes on in linked arena blocks, and reads
 * them back in order. No block size is stored: writer and reader both derive it from the number of
 * bytes before the block, so their size rules must stay in step. Each pass of the append loop
 * fills the inline part or one block, linking a new block when the current one is full.
 */
#include "engine/postings/exp_unrolled_linked_list.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace lumidex {
namespace {

constexpr uint32_t INLINE_LEN = ExpUnrolledLinkedList::INLINE_LEN;
constexpr uint32_t MAX_BLOCK_LEN = ExpUnrolledLinkedList::MAX_BLOCK_LEN;

Addr read_addr(std::span<const uint8_t> bytes) {
  return static_cast<Addr>(bytes[0]) | static_cast<Addr>(bytes[1]) << 8 | static_cast<Addr>(bytes[2]) << 16 |
         static_cast<Addr>(bytes[3]) << 24;
}

std::array<uint8_t, 4> addr_le(Addr addr) {
  return {static_cast<uint8_t>(addr), static_cast<uint8_t>(addr >> 8), static_cast<uint8_t>(addr >> 16),
          static_cast<uint8_t>(addr >> 24)};
}

}  // namespace

void ExpUnrolledLinkedListWriter::extend_from_slice(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const uint32_t len = list_.len;
    uint8_t* dest = nullptr;
    uint32_t room = 0;
    if (len < INLINE_LEN) {
      room = INLINE_LEN - len;
      dest = list_.inline_data.data() + len;
    } else {
      // Room left in the current arena block; when it is full, a new block is
      // linked in: as long as the content so far up to 32,768, then 32,768.
      uint32_t next_block_len = 0;
      if (len <= MAX_BLOCK_LEN) {
        // The inline part and the doubling blocks together end at powers of two. Length 100 gives
        // capacity 128 and room 28; length 32 is itself a power of two, so the block is full and
        // the next one holds 32 bytes.
        uint32_t capacity = std::bit_ceil(len);
        if (capacity > len) {
          room = capacity - len;
        } else {
          next_block_len = len;
        }
      } else {
        // Beyond 32,768 every block ends at a multiple of that size, so a remainder of 0 means
        // full.
        uint32_t r = len % MAX_BLOCK_LEN;
        if (r > 0) {
          room = MAX_BLOCK_LEN - r;
        } else {
          next_block_len = MAX_BLOCK_LEN;
        }
      }
      if (room == 0) {
        Addr block = arena_.allocate_space(next_block_len + 4);
        auto link = addr_le(block);
        // The first arena block has no block before it, so its address goes into the header.
        if (len == INLINE_LEN) {
          std::memcpy(list_.inline_data.data() + INLINE_LEN, link.data(), 4);
        } else {
          arena_.write_bytes(list_.tail, link);  // the slot right after the full block
        }
        // Must come after the link is written, because the old tail is the address of the link
        // slot.
        list_.tail = block;
        room = next_block_len;
      }
      dest = arena_.slice_mut(list_.tail, room).data();
    }
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(room, bytes.size()));
    std::memcpy(dest, bytes.data(), n);
    list_.len += n;
    // Tests the length before this write: bytes that went inline must not move the tail.
    if (len >= INLINE_LEN) list_.tail += n;
    bytes = bytes.subspan(n);
  }
}

void ExpUnrolledLinkedList::read_to_end(const MemoryArena& arena, std::vector<uint8_t>& output) const {
  if (len <= INLINE_LEN) {
    output.insert(output.end(), inline_data.begin(), inline_data.begin() + len);
    return;
  }
  output.insert(output.end(), inline_data.begin(), inline_data.begin() + INLINE_LEN);
  Addr block = read_addr({inline_data.data() + INLINE_LEN, 4});
  uint32_t consumed = INLINE_LEN;
  while (true) {
    uint32_t n = consumed <= MAX_BLOCK_LEN ? consumed : MAX_BLOCK_LEN;
    // Equality counts as the last block too. At length 32 the first arena block is exactly full,
    // but its link is written only on the next append, so it must not be followed.
    if (consumed + n >= len) {
      auto bytes = arena.slice(block, len - consumed);
      output.insert(output.end(), bytes.begin(), bytes.end());
      return;
    }
    auto bytes = arena.slice(block, n + 4);
    output.insert(output.end(), bytes.begin(), bytes.begin() + n);
    block = read_addr(bytes.subspan(n));
    consumed += n;
  }
}

}  // namespace lumidex
