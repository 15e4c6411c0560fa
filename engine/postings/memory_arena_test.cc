#include "engine/postings/memory_arena.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumidex {
namespace {

TEST(MemoryArenaTest, AllocationsFollowEachOtherInAPage) {
  MemoryArena arena;
  EXPECT_EQ(arena.allocate_space(10), 0u);
  EXPECT_EQ(arena.allocate_space(6), 10u);
  EXPECT_EQ(arena.mem_usage(), 1u << 20);
  arena.write<uint32_t>(10, 0xDEADBEEF);
  EXPECT_EQ(arena.read<uint32_t>(10), 0xDEADBEEFu);
  EXPECT_EQ(arena.read<uint16_t>(0), 0u);  // pages are zero-filled
}

TEST(MemoryArenaTest, AllocationsThatDoNotFitStartANewPageAndLeaveTheTail) {
  MemoryArena arena;
  Addr first = arena.allocate_space(600'000);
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

TEST(MemoryArenaDeathTest, BrokenRequestsStopTheProcess) {
  MemoryArena arena;
  EXPECT_DEATH(arena.allocate_space(MemoryArena::PAGE_SIZE + 1), ::testing::HasSubstr("allocation larger than a page"));
  arena.allocate_space(8);
  EXPECT_DEATH((void)arena.read<uint64_t>(4), ::testing::HasSubstr("outside the handed-out bytes"));
  EXPECT_DEATH((void)arena.slice(MemoryArena::make_addr(1, 0), 1),
               ::testing::HasSubstr("outside the handed-out bytes"));
}

}  // namespace
}  // namespace lumidex
