// Huge pages for large arrays that are accessed all over.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace lumidex {

// Asks the kernel for huge pages over [p, p + len). A hint only: where the
// kernel refuses, the memory stays on small pages.
inline void advise_huge_pages(void* p, size_t len) { (void)madvise(p, len, MADV_HUGEPAGE); }

// Allocates an array of 2 MiB or more on 2 MiB boundaries and asks the
// kernel for huge pages there (Linux hands them out on request only), for
// large arrays read or written all over: a term table of a million slots on
// 4 KiB pages misses the TLB on nearly every probe, and the page walk, not
// the line, was most of the probe's cost. Smaller arrays come from the
// ordinary heap, so a small one never makes the kernel zero a huge page.
template <typename T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr size_t HUGE_PAGE = size_t{2} << 20;

  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < HUGE_PAGE) return static_cast<T*>(::operator new(bytes));
    const size_t rounded = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* p = std::aligned_alloc(HUGE_PAGE, rounded);
    if (p == nullptr) throw std::bad_alloc();
    advise_huge_pages(p, rounded);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    if (n * sizeof(T) < HUGE_PAGE) {
      ::operator delete(p);
    } else {
      std::free(p);
    }
  }
  template <typename U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }
};

}  // namespace lumidex
