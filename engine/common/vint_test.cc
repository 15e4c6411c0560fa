/*
 * Checks the VInt encoders and decoders against fixed byte forms, random round trips and malformed
 * input. The decoders take their span by reference, so the tests also look at what remains in it
 * to learn how many bytes were consumed.
 */
#include "engine/common/vint.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace lumidex {
namespace {

std::vector<uint8_t> encode(uint64_t v) {
  std::vector<uint8_t> out;
  VInt::serialize_into_vec(v, out);
  return out;
}

TEST(VInt, ByteForms) {
  struct Case {
    uint64_t value;
    std::vector<uint8_t> bytes;
  };
  // 127/128 and 16383/16384 sit on either side of the points where one more byte is needed; the
  // largest value fills the whole buffer.
  const Case cases[] = {
      {0, {0x80}},
      {5, {0x85}},
      {127, {0xFF}},
      {128, {0x00, 0x81}},
      {300, {0x2C, 0x82}},
      {16383, {0x7F, 0xFF}},
      {16384, {0x00, 0x00, 0x81}},
      {std::numeric_limits<uint64_t>::max(), {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.value), c.bytes) << c.value;
    std::array<uint8_t, VInt::MAX_LEN> buffer;
    auto span = VInt::serialize_into(c.value, buffer);
    EXPECT_EQ(std::vector<uint8_t>(span.begin(), span.end()), c.bytes);
    EXPECT_EQ(vint_len(c.value), c.bytes.size());
    std::span<const uint8_t> in(c.bytes);
    auto decoded = VInt::deserialize(in);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, c.value);
    // An equal value alone would not show that the terminator was consumed too.
    EXPECT_TRUE(in.empty());
  }
}

TEST(VInt, RoundTripsRandomValuesBackToBack) {
  std::mt19937_64 rng(7);
  std::vector<uint64_t> values;
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 10000; ++i) {
    // The random shift of 0 to 63 spreads the values over all encoded lengths; unshifted ones
    // would nearly all take nine or ten bytes.
    uint64_t v = rng() >> (rng() % 64);
    values.push_back(v);
    VInt::serialize_into_vec(v, bytes);
  }
  // With no separators between values, consuming one byte too many or too few would misalign the
  // reads that follow.
  std::span<const uint8_t> in(bytes);
  for (uint64_t v : values) {
    auto decoded = VInt::deserialize(in);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(*decoded, v);
  }
  EXPECT_TRUE(in.empty());
}

// The largest value has its terminator in the tenth byte, so every prefix of 0 to 9 bytes runs out
// before finding one.
TEST(VInt, TruncatedInputFailsAtEveryLength) {
  auto full = encode(std::numeric_limits<uint64_t>::max());
  for (size_t len = 0; len < full.size(); ++len) {
    std::span<const uint8_t> in(full.data(), len);
    auto decoded = VInt::deserialize(in);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(decoded.error().message, "Reach end of buffer while reading VInt");
  }
}

TEST(VInt, RejectsMoreThanSixtyFourBits) {
  // Eleven bytes, or a tenth byte carrying more than the top bit.
  std::vector<uint8_t> eleven(10, 0x00);
  // Ten zero groups pass and bring the shift to 70, so this last byte is refused by the `shift >=
  // 64` test.
  eleven.push_back(0x81);
  std::vector<uint8_t> wide(9, 0x7F);
  // The tenth byte lands at shift 63, where only its lowest bit fits; 0x82 sets the next one.
  wide.push_back(0x82);
  for (const auto& bytes : {eleven, wide}) {
    std::span<const uint8_t> in(bytes);
    auto decoded = VInt::deserialize(in);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind, IoErrorKind::InvalidData);
  }
}

TEST(VIntU32, ReadsAndRejects) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::optional<uint32_t> value;
    // Bytes taken from the front on success. Rejected cases do not use it: there the span must
    // keep its full length.
    size_t consumed;
  };
  const Case cases[] = {
      {{0x85, 0x99}, 5, 1},
      {{0x2C, 0x82}, 300, 2},
      {{0x7F, 0x7F, 0x7F, 0x7F, 0x8F}, std::numeric_limits<uint32_t>::max(), 5},
      {{}, std::nullopt, 0},
      {{0x2C}, std::nullopt, 0},                                // terminator outside the slice
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x81}, std::nullopt, 0},  // terminator past 5 bytes
      {{0x7F, 0x7F, 0x7F, 0x7F, 0x9F}, std::nullopt, 0},        // 33 bits
  };
  for (const Case& c : cases) {
    std::span<const uint8_t> in(c.bytes);
    auto decoded = read_u32_vint(in);
    if (c.value) {
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(*decoded, *c.value);
      EXPECT_EQ(in.size(), c.bytes.size() - c.consumed);
    } else {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error().message, "Corrupted data. Invalid VInt 32");
      EXPECT_EQ(in.size(), c.bytes.size());
    }
  }
  std::array<uint8_t, 8> buffer;
  auto span = serialize_vint_u32(300, buffer);
  // Only the returned prefix is compared, since the rest of `buffer` was never written.
  EXPECT_EQ(std::vector<uint8_t>(span.begin(), span.end()), (std::vector<uint8_t>{0x2C, 0x82}));
}

}  // namespace
}  // namespace lumidex
