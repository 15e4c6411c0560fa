#include "engine/postings/memory_arena.h"

namespace lumidex {

MemoryArena::MemoryArena() { add_page(); }

void MemoryArena::add_page() {
  LUMIDEX_ASSERT(pages_.size() < MAX_PAGES, "memory arena: out of addressable pages");
  Page page;
  page.page_id = static_cast<uint32_t>(pages_.size());
  // Left uninitialised: each allocation zeroes its own bytes, so a page costs
  // only what is handed out of it. A segment of one record uses a few hundred
  // bytes of its arenas; zeroing whole pages was most of its set-up.
  page.data = std::make_unique_for_overwrite<uint8_t[]>(PAGE_SIZE);
  pages_.push_back(std::move(page));
}

Addr MemoryArena::allocate_space(size_t len) {
  LUMIDEX_ASSERT(len <= PAGE_SIZE, "memory arena: allocation larger than a page");
  Page* page = &pages_.back();
  if (page->len + len > PAGE_SIZE) {
    add_page();
    page = &pages_.back();
  }
  Addr addr = make_addr(page->page_id, page->len);
  std::memset(page->data.get() + page->len, 0, len);
  page->len += static_cast<uint32_t>(len);
  return addr;
}

}  // namespace lumidex
