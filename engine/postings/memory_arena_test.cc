/*
 * Exercises an arena whose addresses combine a page number with an offset inside that page. The
 * tests allocate ranges, write and read through the returned addresses, move the arena, and check
 * that requests it cannot serve stop the process. Pages are 1 << 20 bytes, so the memory figures
 * below are multiples of that.
 */
#include "engine/postings/memory_arena.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace lumidex {
namespace {

TEST(MemoryArenaTest, AllocationsFollowEachOtherInAPage) {
  MemoryArena arena;
  EXPECT_EQ(arena.allocate_space(10), 0u);
  EXPECT_EQ(arena.allocate_space(6), 10u);
  EXPECT_EQ(arena.mem_usage(), 1u << 20);
  arena.write<uint32_t>(10, 0xDEADBEEF);
  EXPECT_EQ(arena.read<uint32_t>(10), 0xDEADBEEFu);
  // Bytes 0 and 1 were handed out but not written, so the read shows their initial contents.
  EXPECT_EQ(arena.read<uint16_t>(0), 0u);  // pages are zero-filled
}

TEST(MemoryArenaTest, AllocationsThatDoNotFitStartANewPageAndLeaveTheTail) {
  MemoryArena arena;
  Addr first = arena.allocate_space(600'000);
  // 600,000 + 600,000 exceeds the 1,048,576 bytes of a page, so the request moves whole to page 1
  // instead of being split.
  Addr second = arena.allocate_space(600'000);
  Addr third = arena.allocate_space(600'000);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, MemoryArena::make_addr(1, 0));
  EXPECT_EQ(third, MemoryArena::make_addr(2, 0));
  EXPECT_EQ(arena.num_pages(), 3u);
  EXPECT_EQ(arena.mem_usage(), 3u << 20);
  // A full page is one allocation.
  EXPECT_EQ(arena.allocate_space(MemoryArena::PAGE_SIZE), MemoryArena::make_addr(3, 0));
}

TEST(MemoryArenaTest, PagesBeyondTheFirstOnesNeverOverlapAndSurviveAMove) {
  // Past its first pages an arena takes its pages two to a block: each page
  // must still be a megabyte of its own.
  constexpr uint32_t NUM_PAGES = 7;
  MemoryArena arena;
  std::vector<Addr> pages;
  for (uint32_t i = 0; i < NUM_PAGES; ++i) {
    pages.push_back(arena.allocate_space(MemoryArena::PAGE_SIZE));
    // The fill byte differs per page, 0xA0 to 0xA6, so a page overlapping another would break the
    // exact count below.
    std::vector<uint8_t> fill(MemoryArena::PAGE_SIZE, static_cast<uint8_t>(0xA0 + i));
    arena.write_bytes(pages.back(), fill);
  }
  MemoryArena moved = std::move(arena);
  EXPECT_EQ(moved.num_pages(), NUM_PAGES);
  for (uint32_t i = 0; i < NUM_PAGES; ++i) {
    EXPECT_EQ(pages[i], MemoryArena::make_addr(i, 0));
    auto bytes = moved.slice(pages[i], MemoryArena::PAGE_SIZE);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), static_cast<uint8_t>(0xA0 + i)), MemoryArena::PAGE_SIZE)
        << "page " << i;
    moved.prefetch(pages[i]);
  }
  moved.prefetch(MemoryArena::make_addr(NUM_PAGES + 3, 0));  // outside: ignored
}

TEST(MemoryArenaDeathTest, BrokenRequestsStopTheProcess) {
  MemoryArena arena;
  EXPECT_DEATH(arena.allocate_space(MemoryArena::PAGE_SIZE + 1), ::testing::HasSubstr("allocation larger than a page"));
  arena.allocate_space(8);
  // Eight bytes are handed out; a uint64_t at 4 would cover bytes 4 to 11 and so pass the end.
  EXPECT_DEATH((void)arena.read<uint64_t>(4), ::testing::HasSubstr("outside the handed-out bytes"));
  EXPECT_DEATH((void)arena.slice(MemoryArena::make_addr(1, 0), 1),
               ::testing::HasSubstr("outside the handed-out bytes"));
}

}  // namespace
}  // namespace lumidex
