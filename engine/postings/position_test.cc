/*
 * Checks the position format from its bytes up to whole postings lists. The first tests write a
 * term through the serializer into memory and compare exact bytes, or hand the stored stream to
 * the term decoder and write it back. The reader tests then read arbitrary ranges and damaged
 * copies of such streams. The last group goes through a memory segment, where positions are
 * rebuilt by summing deltas from a starting offset.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "engine/common/vint.h"
#include "engine/postings/position_reader.h"
#include "engine/postings/position_serializer.h"
#include "engine/postings/postings_test_support.h"
#include "engine/postings/term_list_decoder.h"

namespace lumidex {
namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::as_bytes;
using testing_support::MemorySegment;

// Collects what the serializer writes, with no failure path, so the tests can compare whole
// outputs. The using declaration keeps base overloads of write_all from being hidden by the
// override.
class VecWrite final : public Write {
 public:
  using Write::write_all;
  IoResult<void> write_all(std::span<const uint8_t> bytes) override {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return {};
  }
  IoResult<void> flush() override { return {}; }
  Bytes out;
};

// One term's stream written from per-document deltas.
Bytes write_term(const std::vector<std::vector<uint32_t>>& docs) {
  VecWrite out;
  PositionSerializer serializer(out);
  for (const auto& deltas : docs) serializer.write_positions_delta(deltas);
  EXPECT_TRUE(serializer.close_term().has_value());
  EXPECT_EQ(serializer.written_bytes(), out.out.size());
  return out.out;
}

TEST(PositionFormatTest, ByteLayouts) {
  // The first 0x80 is a block count of 0, the second the value 0; the high bit marks the last byte
  // of a VInt.
  EXPECT_EQ(write_term({{0}}), (Bytes{0x80, 0x80}));
  // 128 positions of one document, deltas 0 then 1s: width 1, no tail.
  std::vector<uint32_t> deltas(128, 1);
  deltas[0] = 0;
  // One block, width 1, then 16 packed bytes. With four lanes, a lane holds 32 one-bit values in a
  // 32-bit word; the single 0 is the lowest bit of the first word, which turns its first byte into
  // 0xFE.
  Bytes expected = {0x81, 0x01, 0xFE, 0xFF, 0xFF, 0xFF};
  expected.insert(expected.end(), 12, 0xFF);
  EXPECT_EQ(write_term({deltas}), expected);
  // The same 128 values spread over several documents give the same block.
  EXPECT_EQ(write_term({std::vector<uint32_t>(deltas.begin(), deltas.begin() + 50),
                        std::vector<uint32_t>(deltas.begin() + 50, deltas.begin() + 100),
                        std::vector<uint32_t>(deltas.begin() + 100, deltas.end())}),
            expected);
  // 130 values: block then a tail of two VInts.
  auto with_tail = write_term({deltas, {300, 5}});
  EXPECT_EQ(with_tail.size(), 2 + 16 + 3u);
  // 300 is 44 + 2 * 128, so it is stored low part first as 0x2C and then 0x82 with the stop bit; 5
  // fits in 0x85.
  EXPECT_EQ(Bytes(with_tail.end() - 3, with_tail.end()), (Bytes{0x2C, 0x82, 0x85}));
}

// A merge copies a term's stream as stored when it holds exactly the values
// the term's frequencies say, laid out as the serializer lays them out; the
// copy written back is the stream the serializer would have written.
TEST(PositionFormatTest, EncodedStreamIsHandedOverOnlyWhenItHoldsExactlyTheValues) {
  // The lengths sit around the block boundary: 1 and 127 give only a tail, 128 only a block, 129 a
  // block and one value, 300 two blocks and 44 values.
  for (size_t n : {1u, 127u, 128u, 129u, 300u}) {
    std::vector<uint32_t> stream(n);
    // Values reach past 127, so longer tails mix one-byte and two-byte VInts.
    for (size_t i = 0; i < n; ++i) stream[i] = static_cast<uint32_t>((i * 31) % 200);
    const Bytes bytes = write_term({stream});
    Bytes damaged_width = bytes;
    // Byte 1 is a width only if a full block exists. For shorter streams it belongs to the tail
    // and stays as it was, which is why that case expects n < 128.
    if (n >= 128) damaged_width[1] = 33;
    struct Case {
      const char* what;
      Bytes stored;
      uint64_t num_positions;
      bool handed_over;
    };
    const Case cases[] = {
        {"as written", bytes, n, true},
        {"one value fewer than said", bytes, n + 1, false},
        {"one value more than said", bytes, n - 1, false},
        {"a byte cut off", Bytes(bytes.begin(), bytes.end() - 1), n, false},
        {"a byte after the stream",
         [&] {
           Bytes longer = bytes;
           // 0x80 is a complete VInt of value 0, so the extra byte is well formed and only the
           // value count can expose it.
           longer.push_back(0x80);
           return longer;
         }(),
         n, false},
        {"a block width above 32", damaged_width, n, n < 128},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << n << " values, " << c.what);
      const TermInfo info{1, {0, 0}, {0, c.stored.size()}};
      auto decoder = TermListDecoder::open(FileSlice(OwnedBytes(Bytes{})), FileSlice(OwnedBytes(c.stored)),
                                           IndexRecordOption::WithFreqsAndPositions);
      ASSERT_TRUE(decoder.has_value());
      auto encoded = decoder->encoded_positions(info, c.num_positions);
      ASSERT_EQ(encoded.has_value(), c.handed_over);
      if (!encoded) continue;
      VecWrite out;
      PositionSerializer serializer(out);
      ASSERT_TRUE(serializer.write_encoded_term(*encoded).has_value());
      // Compared with the original bytes, not with the slice handed over, so a wrong slice would
      // show.
      EXPECT_EQ(out.out, bytes);
      EXPECT_EQ(serializer.written_bytes(), bytes.size());
    }
  }
}

// A failed read is reported as a test failure, but the vector is still returned with n elements.
std::vector<uint32_t> read(PositionReader& reader, uint64_t offset, size_t n) {
  std::vector<uint32_t> out(n);
  auto result = reader.read(offset, out);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().debug());
  return out;
}

TEST(PositionReaderTest, ReadsAnyRangeForwardAndBackward) {
  std::vector<uint32_t> stream(1000);
  // The modulus cycles from 1 to 300, so values vary in size and a read from a wrong index is
  // likely to differ.
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint32_t>((i * 7919) % (1 + i % 300));
  auto bytes = write_term({stream});
  auto reader = PositionReader::open(OwnedBytes(bytes));
  ASSERT_TRUE(reader.has_value());
  EXPECT_GE(reader->max_stream_len(), 1000u);
  struct Case {
    uint64_t offset;
    size_t n;
  };
  // Forward, within and across blocks, into the tail, then backwards (restart).
  const Case cases[] = {{0, 3}, {5, 200}, {300, 1}, {895, 105}, {127, 2}, {0, 1000}, {999, 1}, {256, 128}, {10, 5}};
  // One reader serves the cases in order, so each starts from the state the last one left. The
  // stream is 7 blocks, 896 values, and a tail of 104: {895, 105} takes the last value of block 6
  // and then the whole tail, and {127, 2} after it must restart.
  for (const Case& c : cases) {
    EXPECT_EQ(read(*reader, c.offset, c.n),
              std::vector<uint32_t>(stream.begin() + c.offset, stream.begin() + c.offset + c.n))
        << c.offset;
  }
  std::vector<uint32_t> past(2);
  // Value 999 exists and is copied; index 1000 then lies at tail position 104 of 104, which is the
  // error.
  EXPECT_FALSE(reader->read(999, past).has_value());
  std::vector<uint32_t> far(1);
  EXPECT_FALSE(reader->read(5000, far).has_value());
  EXPECT_EQ(read(*reader, 1, 1)[0], stream[1]);  // still usable after an error
}

TEST(PositionReaderTest, DamagedDataIsCorruptionNotAnOutOfBoundsRead) {
  // 1000 needs 10 bits, so a block packs into 160 bytes and a tail value takes two. The term is 1
  // + 2 + 320 + 44 * 2 = 411 bytes.
  std::vector<uint32_t> stream(300, 1000);
  auto bytes = write_term({stream});
  // Every cut either fails to open or fails to read the values it lacks.
  for (size_t len = 0; len < bytes.size(); ++len) {
    auto reader = PositionReader::open(OwnedBytes(Bytes(bytes.begin(), bytes.begin() + len)));
    if (!reader) {
      if (len == 0) {
        EXPECT_EQ(reader.error().io_error().message, "Reach end of buffer while reading VInt");
      }
      continue;
    }
    // Cuts of 323 bytes or more keep both packed blocks and therefore open; what they lack is tail
    // data, either whole values or the second byte of one.
    std::vector<uint32_t> out(300);
    EXPECT_FALSE(reader->read(0, out).has_value()) << "length " << len;
  }
  Bytes wide = bytes;
  // Byte 0 is the block count, so byte 1 is the width of the first block.
  wide[1] = 33;
  auto too_wide = PositionReader::open(OwnedBytes(wide));
  ASSERT_FALSE(too_wide.has_value());
  EXPECT_EQ(too_wide.error().kind(), LumidexError::Kind::DataCorruption);
  Bytes many = {0x00, 0x81};  // 128 blocks announced, none there
  EXPECT_FALSE(PositionReader::open(OwnedBytes(many)).has_value());
}

// The 200 documents span more than one block of 128, and their 600 positions fill four position
// blocks plus a tail of 88. Document boundaries therefore fall inside position blocks as well as
// across them.
TEST(SegmentPostingsPositionsTest, PositionsWithOffsetAcrossBlocksAndBackwards) {
  MemorySegment segment(IndexRecordOption::WithFreqsAndPositions);
  auto serializer = segment.serializer();
  const Field field_id = Field::from_field_id(2);
  auto field = serializer.new_field(field_id, 0, std::nullopt);
  ASSERT_TRUE(field->new_term(as_bytes("x"), 200).has_value());
  // Document d has (d % 5) + 1 positions; deltas d, 1, 2, ...
  std::vector<std::vector<uint32_t>> all;
  for (DocId d = 0; d < 200; ++d) {
    std::vector<uint32_t> deltas;
    for (uint32_t i = 0; i < d % 5 + 1; ++i) deltas.push_back(i == 0 ? d : i);
    field->write_doc(d * 2, static_cast<uint32_t>(deltas.size()), deltas);
    all.push_back(deltas);
  }
  // The term is not closed separately here, so closing the field has to finish it.
  ASSERT_TRUE(field->close().has_value());
  ASSERT_TRUE(serializer.close().has_value());
  auto reader = segment.reader(field_id);
  ASSERT_TRUE(reader.has_value());
  auto found = reader->get_term_info(as_bytes("x"));
  ASSERT_TRUE(found.has_value() && found->has_value());
  const TermInfo info = **found;
  auto postings = reader->read_postings_from_terminfo(info, IndexRecordOption::WithFreqsAndPositions);
  ASSERT_TRUE(postings.has_value());
  std::vector<uint32_t> out;
  for (DocId d = 0; d < 200; ++d) {
    ASSERT_EQ(postings->doc(), d * 2);
    ASSERT_TRUE(postings->positions_with_offset(10, out).has_value());
    std::vector<uint32_t> expected;
    uint32_t running = 10;
    // The offset counts once, before the first delta: for d = 7 the deltas 7, 1, 2 give 17, 18,
    // 20.
    for (uint32_t delta : all[d]) expected.push_back(running += delta);
    ASSERT_EQ(out, expected) << d;
    postings->advance();
  }
  // Reading an earlier document after a later one: a fresh cursor seeks past
  // a block, then a second reader goes back through the same bytes.
  auto again = reader->read_postings_from_terminfo(info, IndexRecordOption::WithFreqsAndPositions);
  // Document 300 is d = 150, whose only delta is 150. The 150 documents before it hold 450
  // positions, so the read starts in the fourth position block.
  again->seek(300);
  ASSERT_TRUE(again->positions(out).has_value());
  EXPECT_EQ(out.front(), 150u);
  // Positions not requested: none.
  auto without = reader->read_postings_from_terminfo(info, IndexRecordOption::WithFreqs);
  // The vector still holds the position read above, so the check also shows that the call empties
  // it.
  ASSERT_TRUE(without->positions(out).has_value());
  EXPECT_TRUE(out.empty());
}

TEST(SegmentPostingsPositionsTest, OffsetTenOnDeltasThreeTwo) {
  MemorySegment segment(IndexRecordOption::WithFreqsAndPositions);
  auto serializer = segment.serializer();
  auto field = serializer.new_field(Field::from_field_id(0), 2, std::nullopt);
  ASSERT_TRUE(field->new_term(as_bytes("t"), 1).has_value());
  const uint32_t deltas[] = {3, 2};
  field->write_doc(4, 2, deltas);
  ASSERT_TRUE(field->close().has_value());
  ASSERT_TRUE(serializer.close().has_value());
  auto reader = segment.reader(Field::from_field_id(0));
  ASSERT_TRUE(reader.has_value());
  auto postings = reader->read_postings(as_bytes("t"), IndexRecordOption::WithFreqsAndPositions);
  // The outer check covers a read error, the inner one a term that was not found.
  ASSERT_TRUE(postings.has_value() && postings->has_value());
  std::vector<uint32_t> out;
  ASSERT_TRUE((*postings)->positions_with_offset(10, out).has_value());
  // 10 + 3 = 13, then 13 + 2 = 15.
  EXPECT_EQ(out, (std::vector<uint32_t>{13, 15}));
}

// In the postings, 0x80 is document 0 and 0x68 0x87 is 104 + 7 * 128 = 1000, the frequency. The
// positions below are a block count of 0 and one value.
TEST(SegmentPostingsPositionsTest, FrequencyReachingPastThePositionsIsAnError) {
  // Postings claim tf 1000 while the positions hold one value.
  Bytes postings = {0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x68, 0x87};  // doc 0, tf 1000
  Bytes positions = {0x80, 0x80};
  // The dictionary can be empty because the TermInfo is passed in by hand and no term is looked
  // up.
  auto reader = InvertedIndexReader::open(TermDictionary::empty(), FileSlice(OwnedBytes(postings)),
                                          FileSlice(OwnedBytes(positions)), IndexRecordOption::WithFreqsAndPositions);
  auto list =
      reader->read_postings_from_terminfo(TermInfo{1, {0, 3}, {0, 2}}, IndexRecordOption::WithFreqsAndPositions);
  // Opening the list succeeds; the mismatch surfaces once positions are requested.
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->term_freq(), 1000u);
  std::vector<uint32_t> out;
  auto result = list->positions(out);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), LumidexError::Kind::DataCorruption);
}

}  // namespace
}  // namespace lumidex
