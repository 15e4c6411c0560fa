#include "engine/postings/memory_arena.h"

#include <new>

#include "engine/common/huge_pages.h"

namespace lumidex {

MemoryArena::MemoryArena() { add_page(); }

void MemoryArena::add_page() {
  LUMIDEX_ASSERT(pages_.size() < MAX_PAGES, "memory arena: out of addressable pages");
  // Left uninitialised: each allocation zeroes its own bytes, so a page costs
  // only what is handed out of it. A segment of one record uses a few hundred
  // bytes of its arenas; zeroing whole pages was most of its set-up.
  //
  // An arena that outgrows its first pages is a large segment's, read and
  // written all over: its further pages come two to a huge page, which spares
  // a TLB miss on most of those accesses. The first pages stay small, as a
  // huge page is zeroed whole on first touch.
  constexpr size_t SMALL_PAGES = 2;
  constexpr size_t HUGE_PAGE = 2 * size_t{PAGE_SIZE};
  uint8_t* data = nullptr;
  if (next_page_in_last_block_) {
    data = blocks_.back().get() + PAGE_SIZE;
    next_page_in_last_block_ = false;
  } else if (pages_.size() < SMALL_PAGES) {
    data = static_cast<uint8_t*>(std::malloc(PAGE_SIZE));
    if (data == nullptr) throw std::bad_alloc();
    blocks_.emplace_back(data);
  } else {
    data = static_cast<uint8_t*>(std::aligned_alloc(HUGE_PAGE, HUGE_PAGE));
    if (data == nullptr) throw std::bad_alloc();
    blocks_.emplace_back(data);
    advise_huge_pages(data, HUGE_PAGE);
    next_page_in_last_block_ = true;
  }
  Page page;
  page.page_id = static_cast<uint32_t>(pages_.size());
  page.data = data;
  pages_.push_back(page);
}

Addr MemoryArena::allocate_space(size_t len) {
  LUMIDEX_ASSERT(len <= PAGE_SIZE, "memory arena: allocation larger than a page");
  Page* page = &pages_.back();
  if (page->len + len > PAGE_SIZE) {
    add_page();
    page = &pages_.back();
  }
  Addr addr = make_addr(page->page_id, page->len);
  std::memset(page->data + page->len, 0, len);
  page->len += static_cast<uint32_t>(len);
  return addr;
}

}  // namespace lumidex
