/*
 * Checks the binary encodings in both directions against literal bytes, and checks that short or
 * oversized input ends in an error. Most cases go through expect_round_trip, which encodes a
 * value, decodes the expected bytes and then retries with each shorter prefix. The last two tests
 * cover huge announced lengths and output sent through a writer.
 */
#include "engine/common/binary_serializable.h"

#include <gtest/gtest.h>

namespace lumidex {
namespace {

template <typename T>
std::vector<uint8_t> encode(const T& value) {
  std::vector<uint8_t> out;
  binary::serialize(value, out);
  return out;
}

template <typename T>
void expect_round_trip(const T& value, const std::vector<uint8_t>& bytes) {
  EXPECT_EQ(encode(value), bytes);
  std::span<const uint8_t> in(bytes);
  auto decoded = binary::deserialize<T>(in);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(*decoded, value);
  // Decoding advances the span, so an empty one shows that the decoder used up its whole encoding
  // and would leave a following value intact.
  EXPECT_TRUE(in.empty());
  // Every strict prefix fails, as a clear error.
  for (size_t len = 0; len < bytes.size(); ++len) {
    std::span<const uint8_t> cut(bytes.data(), len);
    auto result = binary::deserialize<T>(cut);
    ASSERT_FALSE(result.has_value()) << "prefix of " << len;
    // Two messages are accepted because a cut can fall inside a VInt or inside the fixed-width or
    // text bytes after it, and different readers report these.
    EXPECT_TRUE(result.error().message == "failed to fill whole buffer" ||
                result.error().message == "Reach end of buffer while reading VInt")
        << result.error().message;
  }
}

TEST(BinarySerializable, FixedWidthAreLittleEndian) {
  expect_round_trip<uint32_t>(0x01020304, {4, 3, 2, 1});
  expect_round_trip<uint64_t>(0x0102030405060708, {8, 7, 6, 5, 4, 3, 2, 1});
  expect_round_trip<int64_t>(-2, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  // The last VInt byte carries the high bit: 300 is 2 * 128 + 44, so 0x2C comes first and 0x82
  // ends it.
  expect_round_trip(VIntU64{300}, {0x2C, 0x82});
}

TEST(BinarySerializable, StringsAndSequences) {
  expect_round_trip(std::string(), {0x80});
  expect_round_trip(std::string("ab"), {0x82, 'a', 'b'});
  expect_round_trip(std::string("\xC3\xA9"), {0x82, 0xC3, 0xA9});
  expect_round_trip(std::vector<uint32_t>{}, {0x80});
  expect_round_trip(std::vector<uint32_t>{1, 2}, {0x82, 1, 0, 0, 0, 2, 0, 0, 0});
  expect_round_trip(std::vector<std::string>{"a", ""}, {0x82, 0x81, 'a', 0x80});
}

TEST(BinarySerializable, ForgedLengthsDoNotAllocate) {
  // A sequence claiming 2^62 items, and a string claiming 2^62 bytes, in a few bytes.
  std::vector<uint8_t> huge;
  VInt::serialize_into_vec(uint64_t{1} << 62, huge);
  // One byte remains after the length, so both decoders compare 2^62 with 1.
  huge.push_back(0x81);
  std::span<const uint8_t> in(huge);
  auto seq = binary::deserialize<std::vector<uint64_t>>(in);
  ASSERT_FALSE(seq.has_value());
  EXPECT_EQ(seq.error().message, "failed to fill whole buffer");
  std::span<const uint8_t> in2(huge);
  auto text = binary::deserialize<std::string>(in2);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message, "failed to fill whole buffer");
}

TEST(BinarySerializable, WritesThroughAWriter) {
  auto out = std::make_shared<std::vector<uint8_t>>();
  VecWriter writer(out);
  ASSERT_TRUE(binary::write_to(std::string("ab"), writer).has_value());
  ASSERT_TRUE(VInt::serialize(128, writer).has_value());
  EXPECT_EQ(*out, (std::vector<uint8_t>{0x82, 'a', 'b', 0x00, 0x81}));
}

}  // namespace
}  // namespace lumidex
