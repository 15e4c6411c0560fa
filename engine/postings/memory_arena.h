// MemoryArena: a paged byte heap addressed by 32-bit addresses.
//
// Address layout: page number in the upper 12 bits, byte offset inside the
// page in the lower 20 bits (address = page * 2^20 + offset). 0xFFFFFFFF is
// the null address (an empty slot or a missing link); it is never handed out
// because the arena stops one page short of the 4096 the layout could name.
//
// Pages are 1 MiB, never moved or freed while the arena lives, so an address
// stays valid until the whole arena is dropped. Bytes are zeroed as they are
// handed out, not when their page is made: only the used part of a page is
// ever touched.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "engine/common/assert.h"

namespace lumidex {

using Addr = uint32_t;

inline constexpr Addr NULL_ADDR = 0xFFFFFFFFu;

class MemoryArena {
 public:
  static constexpr uint32_t NUM_BITS_PAGE_ADDR = 20;
  static constexpr uint32_t PAGE_SIZE = 1u << NUM_BITS_PAGE_ADDR;  // 1,048,576
  static constexpr uint32_t MAX_PAGES = (1u << (32 - NUM_BITS_PAGE_ADDR)) - 1;

  MemoryArena();
  MemoryArena(MemoryArena&&) = default;
  MemoryArena& operator=(MemoryArena&&) = default;

  static constexpr uint32_t page_id_of(Addr addr) { return addr >> NUM_BITS_PAGE_ADDR; }
  static constexpr uint32_t offset_of(Addr addr) { return addr & (PAGE_SIZE - 1); }
  static constexpr Addr make_addr(uint32_t page_id, uint32_t offset) {
    return (page_id << NUM_BITS_PAGE_ADDR) | offset;
  }

  // Hands out `len` contiguous bytes (zeroed) and returns their address.
  // REQUIRES: len <= PAGE_SIZE.
  Addr allocate_space(size_t len);

  // Number of pages x 1 MiB.
  size_t mem_usage() const { return pages_.size() * static_cast<size_t>(PAGE_SIZE); }
  size_t num_pages() const { return pages_.size(); }

  // The `len` bytes at `addr`. REQUIRES: they lie inside the page's handed-out bytes.
  std::span<const uint8_t> slice(Addr addr, size_t len) const { return {checked_ptr(addr, len), len}; }
  std::span<uint8_t> slice_mut(Addr addr, size_t len) { return {checked_ptr(addr, len), len}; }

  template <typename T>
  T read(Addr addr) const {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, checked_ptr(addr, sizeof(T)), sizeof(T));
    return value;
  }
  template <typename T>
  void write(Addr addr, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(checked_ptr(addr, sizeof(T)), &value, sizeof(T));
  }
  // A cache hint for the bytes at `addr`; an address outside the arena is
  // ignored.
  void prefetch(Addr addr) const {
    const uint32_t page_id = page_id_of(addr);
    if (page_id < pages_.size()) __builtin_prefetch(pages_[page_id].data + offset_of(addr));
  }
  void write_bytes(Addr addr, std::span<const uint8_t> bytes) {
    if (!bytes.empty()) std::memcpy(checked_ptr(addr, bytes.size()), bytes.data(), bytes.size());
  }

 private:
  struct Page {
    uint32_t page_id = 0;
    uint32_t len = 0;  // bytes handed out so far: the next free offset
    uint8_t* data = nullptr;
  };
  struct FreeBytes {
    void operator()(uint8_t* p) const { std::free(p); }
  };

  void add_page();
  uint8_t* checked_ptr(Addr addr, size_t len) const {
    uint32_t page_id = page_id_of(addr);
    uint32_t offset = offset_of(addr);
    LUMIDEX_ASSERT(page_id < pages_.size() && offset + len <= pages_[page_id].len,
                   "memory arena: address range outside the handed-out bytes");
    return pages_[page_id].data + offset;
  }

  std::vector<Page> pages_;
  // The memory of the pages: a page each for the first ones, then two pages
  // on one 2 MiB huge page, whose second half waits as the next page.
  std::vector<std::unique_ptr<uint8_t, FreeBytes>> blocks_;
  bool next_page_in_last_block_ = false;
};

}  // namespace lumidex
