/*
 * Checks block packing and unpacking on each available backend against a slow packer that places
 * one bit at a time. Random blocks from fixed seeds cover widths 0 to 32, both for plain values
 * and for differences from an offset. The main tests unpack the reference bytes rather than the
 * packer's own output, so matching mistakes in the two directions cannot cancel out. Hand-computed
 * blocks, dropped high bits and the fatal checks on width and buffer size complete the set.
 */
#include "engine/postings/bitpacker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace lumidex {
namespace {

using Block = std::array<uint32_t, 128>;

// The layout written out bit by bit: value i is value k = i / 4 of lane
// L = i % 4; its bit j sits at bit k*b + j of the lane stream, word w of the
// stream is bytes 16w + 4L .. 16w + 4L + 3 (little-endian).
std::vector<uint8_t> reference_pack(const Block& values, uint8_t b) {
  std::vector<uint8_t> out(16 * b, 0);
  for (size_t i = 0; i < 128; ++i) {
    size_t lane = i % 4, k = i / 4;
    for (unsigned j = 0; j < b; ++j) {
      if (!((values[i] >> j) & 1)) continue;
      size_t pos = k * b + j;
      // At width 5, bit 2 of value 26 (lane 2, k = 6) has pos 32, so it lands in word 1 at byte 16
      // + 8 + 0 = 24, bit 0.
      size_t byte = 16 * (pos / 32) + 4 * lane + (pos % 32) / 8;
      out[byte] |= static_cast<uint8_t>(1u << (pos % 8));
    }
  }
  return out;
}

Block random_block(std::mt19937& rng, uint8_t b) {
  Block block;
  uint32_t mask = b == 32 ? 0xFFFFFFFFu : (1u << b) - 1;
  for (auto& v : block) v = static_cast<uint32_t>(rng()) & mask;
  // Random values alone might all stay below the top bit, and the tests assert that the measured
  // width equals b. At width 0 the mask has already made every value zero.
  if (b > 0) block[rng() % 128] |= 1u << (b - 1);  // make the width exact
  return block;
}

std::vector<BitPacker4x::Backend> backends() {
  std::vector<BitPacker4x::Backend> out = {BitPacker4x::Backend::Scalar};
  if (BitPacker4x::supports(BitPacker4x::Backend::Sse2)) out.push_back(BitPacker4x::Backend::Sse2);
  return out;
}

TEST(BitPacker4xTest, EveryWidthMatchesTheLayoutOnEveryBackend) {
  // Stops the test when only the scalar backend is present; otherwise the loops would pass without
  // running the SSE2 kernels.
  ASSERT_EQ(backends().size(), 2u) << "this machine should offer SSE2";
  std::mt19937 rng(42);
  for (unsigned b = 0; b <= 32; ++b) {
    for (int round = 0; round < 20; ++round) {
      Block values = random_block(rng, static_cast<uint8_t>(b));
      auto expected = reference_pack(values, static_cast<uint8_t>(b));
      for (auto backend : backends()) {
        BitPacker4x packer(backend);
        ASSERT_EQ(packer.num_bits(values), b);
        // Room for width 32 plus 16 guard bytes, so out[16 * b] is a valid index even at b = 32,
        // where it is 512 of 528.
        std::vector<uint8_t> out(16 * 32 + 16, 0xAB);
        ASSERT_EQ(packer.compress(values, out, static_cast<uint8_t>(b)), 16 * b);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 16 * b), expected)
            << "width " << b << " backend " << static_cast<int>(backend);
        EXPECT_EQ(out[16 * b], 0xAB) << "wrote past the block";
        Block back;
        // The filler shows that decompress writes every slot, which matters at width 0, where
        // zeros must appear without any input.
        back.fill(0xDEAD);
        ASSERT_EQ(packer.decompress(expected, back, static_cast<uint8_t>(b)), 16 * b);
        EXPECT_EQ(back, values) << "width " << b;
      }
    }
  }
}

TEST(BitPacker4xTest, SortedVariantPacksDifferencesFromTheOffset) {
  std::mt19937 rng(9);
  for (unsigned b = 0; b <= 32; ++b) {
    Block deltas = random_block(rng, static_cast<uint8_t>(b));
    const uint32_t offset = b == 32 ? 0 : 1000;
    Block sorted;
    uint32_t running = offset;
    // At large widths the running sum wraps around 2^32. The differences are also taken modulo
    // 2^32, so they still come out as the original deltas.
    for (size_t i = 0; i < 128; ++i) sorted[i] = running += deltas[i];
    auto expected = reference_pack(deltas, static_cast<uint8_t>(b));
    for (auto backend : backends()) {
      BitPacker4x packer(backend);
      ASSERT_EQ(packer.num_bits_sorted(offset, sorted), b);
      // One byte more than the block needs, so the buffer is not empty at width 0; it is popped
      // before the comparison.
      std::vector<uint8_t> out(16 * b + 1);
      packer.compress_sorted(offset, sorted, out, static_cast<uint8_t>(b));
      out.pop_back();
      EXPECT_EQ(out, expected) << "width " << b;
      Block back;
      packer.decompress_sorted(offset, expected, back, static_cast<uint8_t>(b));
      EXPECT_EQ(back, sorted) << "width " << b;
    }
  }
}

TEST(BitPacker4xTest, KnownBlocks) {
  BitPacker4x packer;
  Block ones;
  ones.fill(1);
  std::vector<uint8_t> out(16);
  EXPECT_EQ(packer.num_bits(ones), 1);
  packer.compress(ones, out, 1);
  // 128 one-bit values fill 16 bytes, and every bit is set.
  EXPECT_EQ(out, std::vector<uint8_t>(16, 0xFF));
  // Consecutive documents 5, 6, ... 132 from offset 4: all deltas 1, width 1.
  Block docs;
  for (uint32_t i = 0; i < 128; ++i) docs[i] = 5 + i;
  EXPECT_EQ(packer.num_bits_sorted(4, docs), 1);
  // From offset 0 the first delta is 5: width 3 for the whole block.
  EXPECT_EQ(packer.num_bits_sorted(0, docs), 3);
  // Width 2, value i = i % 4: lane L holds only L, word w of lane L is L repeated.
  Block lanes;
  for (uint32_t i = 0; i < 128; ++i) lanes[i] = i % 4;
  std::vector<uint8_t> two(32);
  packer.compress(lanes, two, 2);
  // Lane 1 repeats the bits 01, which makes bytes of 0x55; lane 2 repeats 10 for 0xAA and lane 3
  // repeats 11 for 0xFF. 128 values of 2 bits take 32 bytes, so this group of 16 appears twice.
  const std::vector<uint8_t> group = {0,    0,    0,    0,    0x55, 0x55, 0x55, 0x55,
                                      0xAA, 0xAA, 0xAA, 0xAA, 0xFF, 0xFF, 0xFF, 0xFF};
  std::vector<uint8_t> expected = group;
  expected.insert(expected.end(), group.begin(), group.end());
  EXPECT_EQ(two, expected);
}

TEST(BitPacker4xTest, BitsAboveTheWidthAreDropped) {
  Block values;
  values.fill(0xFFFFFFFF);
  for (auto backend : backends()) {
    BitPacker4x packer(backend);
    std::vector<uint8_t> out(16 * 3);
    // A width below the one the values need is accepted and loses data: only the low three bits
    // survive, so each value comes back as 7.
    packer.compress(values, out, 3);
    Block back;
    packer.decompress(out, back, 3);
    for (uint32_t v : back) ASSERT_EQ(v, 7u);
  }
}

TEST(BitPacker4xDeathTest, WidthAbove32OrShortBuffersStop) {
  BitPacker4x packer;
  Block values{};
  // Large enough for 33 bits per value, so only the width itself can stop the call.
  std::vector<uint8_t> out(16 * 33);
  EXPECT_DEATH(packer.compress(values, out, 33), ::testing::HasSubstr("bit packer"));
  // One byte short of the 16 that a block of width 1 takes.
  std::vector<uint8_t> small(15);
  EXPECT_DEATH(packer.decompress(small, values, 1), ::testing::HasSubstr("bit packer"));
}

}  // namespace
}  // namespace lumidex
