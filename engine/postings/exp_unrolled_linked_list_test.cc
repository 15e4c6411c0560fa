/*
 * Tests the arena-backed byte list by its contents and by its exact memory layout. Asking the
 * arena for zero bytes serves as a probe for the address of the next allocation, which shows how
 * much the list has taken. Small cases pin block addresses and links; larger ones compare many
 * interleaved lists, and one list past the block size cap, with plain vectors.
 */
#include "engine/postings/exp_unrolled_linked_list.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/common/vint.h"
#include "engine/postings/indexing_context.h"

namespace lumidex {
namespace {

std::vector<uint8_t> read_all(const ExpUnrolledLinkedList& list, const MemoryArena& arena) {
  std::vector<uint8_t> out;
  list.read_to_end(arena, out);
  return out;
}

Addr first_block(const ExpUnrolledLinkedList& list) {
  const auto& d = list.inline_data;
  // The last byte is widened before the shift, as shifting a promoted int by 24 could reach the
  // sign bit.
  return d[16] | d[17] << 8 | d[18] << 16 | static_cast<Addr>(d[19]) << 24;
}

TEST(ExpUnrolledLinkedListTest, StaysInlineForSixteenBytesThenTakesASixteenByteBlock) {
  MemoryArena arena;
  ExpUnrolledLinkedList list;
  EXPECT_EQ(list.tail, NULL_ADDR);
  for (uint32_t i = 0; i < 16; ++i) ExpUnrolledLinkedListWriter::write_u32_vint(list, arena, i);
  EXPECT_EQ(list.len, 16u);
  EXPECT_EQ(list.tail, NULL_ADDR);
  EXPECT_EQ(arena.allocate_space(0), 0u);  // nothing handed out yet
  ExpUnrolledLinkedListWriter::write_u32_vint(list, arena, 16);
  EXPECT_EQ(first_block(list), 0u);
  // The block starts at address 0 and holds one byte.
  EXPECT_EQ(list.tail, 1u);
  EXPECT_EQ(arena.allocate_space(0), 20u);  // 16 data bytes + 4 link bytes
}

TEST(ExpUnrolledLinkedListTest, HundredOneByteValuesUseBlocksOf16_32_64) {
  MemoryArena arena;
  ExpUnrolledLinkedList list;
  std::vector<uint8_t> expected;
  for (uint32_t i = 0; i < 100; ++i) {
    ExpUnrolledLinkedListWriter::write_u32_vint(list, arena, i);
    // Values below 128 encode as one byte, with the high bit marking the end.
    expected.push_back(static_cast<uint8_t>(i | 0x80));
  }
  EXPECT_EQ(list.len, 100u);
  // Blocks at 0 (16+4), 20 (32+4), 56 (64+4); 36 bytes used in the last.
  EXPECT_EQ(arena.allocate_space(0), 20u + 36u + 68u);
  // Each link sits right after its block's data: the 16-byte block at 0 has it at 16, the 32-byte
  // block at 20 has it at 52.
  EXPECT_EQ(arena.read<uint32_t>(16), 20u);
  EXPECT_EQ(arena.read<uint32_t>(20 + 32), 56u);
  // The inline part and the first two blocks hold 16 + 16 + 32 = 64 bytes, which leaves 36 of the
  // 100 for the block at 56.
  EXPECT_EQ(list.tail, 56u + 36u);
  EXPECT_EQ(read_all(list, arena), expected);
}

TEST(ExpUnrolledLinkedListTest, ManyListsInterleavedRoundTrip) {
  IndexingContext ctx(16);
  std::mt19937 rng(7);
  constexpr int LISTS = 20;
  std::vector<ExpUnrolledLinkedList> lists(LISTS);
  std::vector<std::vector<uint8_t>> expected(LISTS);
  // Past 32 KiB blocks and across pages: ~3 MB over 20 lists.
  for (int step = 0; step < 600'000; ++step) {
    int which = static_cast<int>(rng() % LISTS);
    // The random shift spreads the values over all VInt lengths from 1 to 5 bytes, so writes also
    // straddle block ends.
    uint32_t value = rng() >> (rng() % 32);
    ExpUnrolledLinkedListWriter::write_u32_vint(lists[which], ctx.arena, value);
    // The expected bytes come from the separate VInt encoder, which also checks the encoding loop
    // inside the writer.
    VInt::serialize_into_vec(value, expected[which]);
  }
  for (int i = 0; i < LISTS; ++i) {
    ASSERT_EQ(lists[i].len, expected[i].size());
    EXPECT_EQ(read_all(lists[i], ctx.arena), expected[i]) << "list " << i;
  }
  EXPECT_GT(ctx.arena.num_pages(), 1u);
  EXPECT_EQ(ctx.mem_usage(), 16u * 16 + ctx.arena.num_pages() * (1u << 20));
}

TEST(ExpUnrolledLinkedListTest, BlockSizesAreCappedAt32KiB) {
  MemoryArena arena;
  ExpUnrolledLinkedList list;
  std::vector<uint8_t> bytes(100'000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31);
  ExpUnrolledLinkedListWriter writer(list, arena);
  // One call has to cross every block boundary, which runs the append loop many times over.
  writer.extend_from_slice(bytes);
  // 16 inline, blocks 16..32768 (sum 65520 +4 each), then 32768-byte blocks.
  std::vector<uint8_t> out;
  list.read_to_end(arena, out);
  EXPECT_EQ(out, bytes);
  size_t expected_arena = 0;
  for (uint32_t b = 16; b <= 32768; b *= 2) expected_arena += b + 4;
  // The remaining 34,464 bytes fill one block of 32,768 and put 1,696 into a second, which is
  // still allocated at full size.
  expected_arena += 2 * 32772;  // 16 + 65520 = 65536 bytes so far, two 32K blocks for the rest
  EXPECT_EQ(arena.allocate_space(0), expected_arena);
}

}  // namespace
}  // namespace lumidex
