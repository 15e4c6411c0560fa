/*
 * Round-trips term infos through the writer and the reader, and pins the byte layout at fixed
 * offsets: a 16-byte header, 39-byte block records, then packed data. serialize() and open_store()
 * are the two halves of the round trip, and consecutive_infos() supplies ranges without gaps,
 * which the format needs to give ends back. The corruption cases edit serialized bytes and check
 * whether the damage shows at open or only when an entry is read.
 */
#include "engine/termdict/term_info_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "engine/common/binary_serializable.h"

namespace lumidex {
namespace {

std::vector<uint8_t> serialize(const std::vector<TermInfo>& infos) {
  TermInfoStoreWriter writer;
  for (const TermInfo& info : infos) writer.write_term_info(info);
  auto out = std::make_shared<std::vector<uint8_t>>();
  VecWriter sink(out);
  auto len = writer.serialize(sink);
  EXPECT_TRUE(len.has_value());
  // The returned length must match the bytes that really reached the sink.
  EXPECT_EQ(*len, out->size());
  return *out;
}

TermInfoStore open_store(const std::vector<uint8_t>& bytes) {
  auto store = TermInfoStore::open(OwnedBytes::copy_of(std::span<const uint8_t>(bytes)));
  EXPECT_TRUE(store.has_value()) << store.error().debug();
  return std::move(*store);
}

// Postings and positions laid out back to back, as the serializer writes them.
std::vector<TermInfo> consecutive_infos(std::mt19937_64& rng, size_t n, uint64_t postings_at, uint64_t positions_at) {
  std::vector<TermInfo> infos;
  for (size_t i = 0; i < n; ++i) {
    TermInfo info;
    // About one in three takes a full 32-bit value, so blocks need wide doc_freq fields although
    // the other values stay at 50 or below.
    info.doc_freq = rng() % 3 == 0 ? static_cast<uint32_t>(rng()) : 1 + rng() % 50;
    // Empty ranges give neighbouring terms the same start, a difference the packing must keep
    // apart from a missing value.
    uint64_t postings_len = rng() % 4 == 0 ? 0 : rng() % 5000;
    uint64_t positions_len = rng() % 3 == 0 ? 0 : rng() % 70000;
    info.postings_range = {postings_at, postings_at + postings_len};
    info.positions_range = {positions_at, positions_at + positions_len};
    postings_at += postings_len;
    positions_at += positions_len;
    infos.push_back(info);
  }
  return infos;
}

TEST(TermInfoStore, OneTermIsOneMetadataRecordAndTheClosingValues) {
  TermInfo info{1, {0, 3}, {7, 7}};
  auto bytes = serialize({info});
  std::vector<uint8_t> expected;
  binary::put_le<uint64_t>(expected, 39);  // M
  binary::put_le<uint64_t>(expected, 1);   // terms
  binary::put_le<uint64_t>(expected, 0);   // data offset
  BinarySerializable<TermInfo>::serialize(info, expected);
  // D is 0 because the first term's doc_freq is in the record, and Q is 0 because 7 - 7 leaves
  // nothing to store, although the offset itself is not zero.
  expected.insert(expected.end(), {0, 2, 0});  // D, P = width(3), Q
  expected.push_back(0x03);                    // postings end 3 in 2 bits
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(open_store(bytes).get(0).value(), info);
  // Both widths 0: no packed bytes at all.
  auto empty_ranges = serialize({TermInfo{1, {5, 5}, {9, 9}}});
  EXPECT_EQ(empty_ranges.size(), 16u + 39u);
  EXPECT_EQ(open_store(empty_ranges).get(0).value(), (TermInfo{1, {5, 5}, {9, 9}}));
}

TEST(TermInfoStore, BlockBoundariesAt256And257) {
  std::mt19937_64 rng(1);
  // One short of a block, exactly one, one term into the second, and one term into the third.
  for (size_t n : {255u, 256u, 257u, 513u}) {
    auto infos = consecutive_infos(rng, n, 100, 0);
    auto bytes = serialize(infos);
    size_t blocks = (n + 255) / 256;
    std::span<const uint8_t> in(bytes);
    EXPECT_EQ(binary::get_le<uint64_t>(in).value(), 39 * blocks);
    EXPECT_EQ(binary::get_le<uint64_t>(in).value(), n);
    TermInfoStore store = open_store(bytes);
    EXPECT_EQ(store.num_terms(), n);
    for (size_t ord = 0; ord < n; ++ord) ASSERT_EQ(store.get(ord).value(), infos[ord]) << n << " " << ord;
    if (n == 257) {
      // Ordinal 256 is block 1's first term: its record holds it whole.
      std::vector<uint8_t> ref;
      BinarySerializable<TermInfo>::serialize(infos[256], ref);
      // Skips the header, block 0's record and the data offset that opens block 1's record.
      EXPECT_TRUE(std::equal(ref.begin(), ref.end(), bytes.begin() + 16 + 39 + 8));
    }
  }
}

TEST(TermInfoStore, WidthsAbove56AreRecordedAs64AndRefused) {
  TermInfo first{1, {0, 10}, {0, 0}};
  // The end lies 2^60 + 5 past the block's first start and needs 61 bits.
  TermInfo far{2, {uint64_t{1} << 60, (uint64_t{1} << 60) + 5}, {0, 0}};
  auto bytes = serialize({first, far});
  // Within a record D is at 8 + 28 = 36, so P is at 37.
  EXPECT_EQ(bytes[16 + 37], 64);  // P
  TermInfoStore store = open_store(bytes);
  // The first term comes from the record and never touches the packed data, so the unreadable
  // width does not affect it.
  EXPECT_EQ(store.get(0).value(), first);
  auto refused = store.get(1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), LumidexError::Kind::DataCorruption);
}

TEST(TermInfoStore, CorruptStoresAreReportedNotRead) {
  std::mt19937_64 rng(2);
  auto infos = consecutive_infos(rng, 300, 0, 0);
  auto good = serialize(infos);
  auto block_meta_error = [](const Result<TermInfo>& r) {
    return !r.has_value() && r.error().kind() == LumidexError::Kind::DataCorruption &&
           r.error().data_corruption().comment == "Failed to deserialize terminfoblockmeta";
  };
  // Truncated anywhere: an error at open or on get, never a read past the end.
  for (size_t len = 0; len < good.size(); ++len) {
    auto store = TermInfoStore::open(OwnedBytes::copy_of(std::span<const uint8_t>(good.data(), len)));
    if (!store) continue;
    // These ordinals cover the first, second and last entry of block 0 and the first and last of
    // block 1. Results are ignored, since a cut may leave some of them readable.
    for (uint64_t ord : {0u, 1u, 255u, 256u, 299u}) (void)store->get(ord);
  }
  // Overwrites eight bytes with `v` in little-endian order on a fresh copy, so the cases do not
  // affect one another.
  auto with = [&good](size_t at, uint64_t v) {
    auto bytes = good;
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return bytes;
  };
  EXPECT_FALSE(TermInfoStore::open(OwnedBytes::copy_of(std::span<const uint8_t>(with(0, UINT64_MAX)))).has_value());
  // More terms than the records cover.
  EXPECT_FALSE(TermInfoStore::open(OwnedBytes::copy_of(std::span<const uint8_t>(with(8, 513)))).has_value());
  // A block whose data offset lies beyond the data area.
  TermInfoStore moved = open_store(with(16 + 39, uint64_t{1} << 40));
  // Byte 16 + 39 opens block 1's record with its data offset. open() accepts the store, and the
  // bad offset shows on the first read of packed data; ordinal 256 needs none and still succeeds.
  EXPECT_TRUE(block_meta_error(moved.get(257)));
  EXPECT_EQ(moved.get(256).value(), infos[256]);
  // Data cut short under a valid header.
  auto cut = good;
  cut.resize(cut.size() - 3);
  TermInfoStore short_store = open_store(cut);
  // Ordinal 299 is the last term and needs the closing values at the very end of the data, so
  // losing the final bytes makes it fail.
  EXPECT_TRUE(block_meta_error(short_store.get(299)));
  // Beyond the number of terms.
  EXPECT_FALSE(open_store(good).get(300).has_value());
}

}  // namespace
}  // namespace lumidex
