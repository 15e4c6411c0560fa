/*
 * Pins the byte format of postings lists and checks the readers against it. write_one_term sends
 * one term through the whole serializer chain into memory; postings_body strips the section
 * header, and the tests compare the rest with bytes worked out by hand or feed it to
 * BlockSegmentPostings and SegmentPostings. Later tests alter or cut such bytes, misuse the field
 * serializer, and open sections or ranges that do not fit the data.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "engine/postings/block_segment_postings.h"
#include "engine/postings/postings_test_support.h"
#include "engine/postings/segment_postings.h"

namespace lumidex {
namespace {

using testing_support::as_bytes;
using testing_support::MemorySegment;
using Bytes = std::vector<uint8_t>;

const Field FIELD = Field::from_field_id(0);

struct Doc {
  DocId doc;
  uint32_t tf;
};

// Writes one term with the given documents (positions 0..tf-1 as deltas 0,1,1..).
MemorySegment write_one_term(IndexRecordOption option, const std::vector<Doc>& docs,
                             std::optional<FieldNormReader> norms = std::nullopt) {
  MemorySegment segment(option);
  auto serializer = segment.serializer();
  // The token total 1234 ends up in the section header, where postings_body checks it.
  auto field = serializer.new_field(FIELD, 1234, std::move(norms));
  EXPECT_TRUE(field.has_value());
  EXPECT_EQ(field->new_term(as_bytes("term"), static_cast<uint32_t>(docs.size())).value(), 0u);
  for (const Doc& d : docs) {
    std::vector<uint32_t> deltas(d.tf, 1);
    // A tf of 0 leaves the list empty, so there is no first delta to reset.
    if (!deltas.empty()) deltas[0] = 0;
    field->write_doc(d.doc, d.tf, deltas);
  }
  EXPECT_TRUE(field->close_term().has_value());
  EXPECT_TRUE(field->close().has_value());
  EXPECT_TRUE(serializer.close().has_value());
  return segment;
}

// Returns the section without its 8-byte token total. 1234 is 0x04D2, which in little-endian order
// starts with D2 04.
Bytes postings_body(const MemorySegment& segment) {
  Bytes section = segment.section_bytes(*segment.postings, FIELD);
  EXPECT_GE(section.size(), 8u);
  EXPECT_EQ(Bytes(section.begin(), section.begin() + 8), (Bytes{0xD2, 0x04, 0, 0, 0, 0, 0, 0}));  // 1234
  return Bytes(section.begin() + 8, section.end());
}

std::vector<Doc> consecutive(DocId first, size_t n, uint32_t tf = 1) {
  std::vector<Doc> docs;
  for (size_t i = 0; i < n; ++i) docs.push_back({first + static_cast<DocId>(i), tf});
  return docs;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(PostingsFormatTest, OneDocumentListIsItsVInts) {
  // The last byte of a VInt carries the high bit, so document 0 is the single byte 0x80. Basic
  // drops the frequency; the next case keeps it, and tf 3 becomes 0x83.
  EXPECT_EQ(postings_body(write_one_term(IndexRecordOption::Basic, {{0, 1}})), (Bytes{0x80}));
  EXPECT_EQ(postings_body(write_one_term(IndexRecordOption::WithFreqs, {{0, 3}})), (Bytes{0x80, 0x83}));
  auto segment = write_one_term(IndexRecordOption::WithFreqsAndPositions, {{300, 1}});
  // 300 is 2 * 128 + 44: the low seven bits come first as 0x2C, then 2 with the end bit as 0x82.
  // The last byte is tf 1.
  EXPECT_EQ(postings_body(segment), (Bytes{0x2C, 0x82, 0x81}));
  // The single position 0: no block, tail 0x80.
  EXPECT_EQ(segment.section_bytes(*segment.positions, FIELD), (Bytes{0x80, 0x80}));
  // One document, three postings bytes and two positions bytes, both ranges starting at 0 because
  // this is the first term.
  EXPECT_EQ(segment.term_info(FIELD, "term"), (TermInfo{1, {0, 3}, {0, 2}}));
  // The dictionary was finished: it opens and holds the one term.
  auto dictionary = segment.term_dictionary(FIELD);
  ASSERT_TRUE(dictionary.has_value());
  EXPECT_EQ(dictionary->num_terms(), 1u);
}

// Docs 0..127 pack with width 1 (first delta 0, then 1s): lane 0's first word lacks bit 0.
const Bytes DOC_BLOCK_0_TO_127 = concat({{0xFE, 0xFF, 0xFF, 0xFF}, Bytes(12, 0xFF)});
// 128 values of 1 at width 1 fill 16 bytes with set bits. It serves both as a frequency block and
// as a document block in which each delta is 1.
const Bytes ONES_BLOCK = Bytes(16, 0xFF);

// The skip part is one entry, so its length is 5, 8 or 12 bytes, stored with the VInt end bit. The
// entry holds the last document 127 in four bytes and the document width 1. Frequencies add the
// width 1 and the block-max pair 0, 0. Positions put the frequency sum, 128 in four bytes, between
// that width and the pair.
TEST(PostingsFormatTest, ExactlyOneFullBlock) {
  struct Case {
    IndexRecordOption option;
    Bytes expected;
  };
  const Case cases[] = {
      {IndexRecordOption::Basic, concat({{0x85, 0x7F, 0, 0, 0, 0x01}, DOC_BLOCK_0_TO_127})},
      {IndexRecordOption::WithFreqs, concat({{0x88, 0x7F, 0, 0, 0, 0x01, 0x01, 0, 0}, DOC_BLOCK_0_TO_127, ONES_BLOCK})},
      {IndexRecordOption::WithFreqsAndPositions,
       concat({{0x8C, 0x7F, 0, 0, 0, 0x01, 0x01, 0x80, 0, 0, 0, 0, 0}, DOC_BLOCK_0_TO_127, ONES_BLOCK})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(postings_body(write_one_term(c.option, consecutive(0, 128))), c.expected);
  }
}

// Document 128 is one past the block's last document 127, so the tail is delta 1 as 0x81 and tf 2
// as 0x82. At width 2 the frequency block takes 16 * 2 = 32 bytes.
TEST(PostingsFormatTest, TailAfterAFullBlockContinuesFromItsLastDoc) {
  auto body = postings_body(write_one_term(IndexRecordOption::WithFreqs, consecutive(0, 129, 2)));
  // Frequencies 2 at width 2: each lane word is 0b10 repeated = 0xAAAAAAAA.
  EXPECT_EQ(body, concat({{0x88, 0x7F, 0, 0, 0, 0x01, 0x02, 0, 0}, DOC_BLOCK_0_TO_127, Bytes(32, 0xAA), {0x81, 0x82}}));
}

TEST(PostingsFormatTest, FirstDocumentFarFromTheOffsetWidensTheBlock) {
  // The first delta is taken from 0, so it is 1000 while the other 127 are 1. One width covers the
  // whole block, so that single delta sets it.
  auto body = postings_body(write_one_term(IndexRecordOption::Basic, consecutive(1000, 128)));
  ASSERT_GE(body.size(), 6u);
  EXPECT_EQ(body[5], 10);  // 1000 needs 10 bits
  // One byte of skip length, five of skip entry, and 16 * 10 for the block.
  EXPECT_EQ(body.size(), 1 + 5 + 160u);
  // Starting at document 1 makes the first delta 1 as well, so each bit of the block is set.
  auto one = postings_body(write_one_term(IndexRecordOption::Basic, consecutive(1, 128)));
  EXPECT_EQ(one[5], 1);
  EXPECT_EQ(Bytes(one.begin() + 6, one.end()), ONES_BLOCK);
}

TEST(PostingsFormatTest, BlockMaxPairIsTheBestScoringDocument) {
  // 128 docs with norms 10 tokens each except doc 7 (2 tokens) and doc 9 (tf 300).
  std::vector<uint8_t> norms(128, 10);
  norms[7] = 2;
  auto docs = consecutive(0, 128);
  // Doc 7 has both the highest tf and the shortest norm, so it wins for any positive average norm.
  docs[7].tf = 4;
  auto body =
      postings_body(write_one_term(IndexRecordOption::WithFreqs, docs, FieldNormReader::from_bytes(OwnedBytes(norms))));
  // Byte 0 is the skip length, bytes 1 to 4 the last document, 5 and 6 the two widths, which puts
  // the block-max pair at 7 and 8.
  EXPECT_EQ(body[7], 2);  // fieldnorm id of doc 7
  EXPECT_EQ(body[8], 4);  // its tf
  docs[9].tf = 300;
  body =
      postings_body(write_one_term(IndexRecordOption::WithFreqs, docs, FieldNormReader::from_bytes(OwnedBytes(norms))));
  // Doc 9 now wins despite its longer norm: its k is at most five times that of doc 7, while its
  // tf is 75 times as large.
  EXPECT_EQ(body[7], 10);
  EXPECT_EQ(body[8], 255);  // capped
  auto block =
      BlockSegmentPostings::open(128, OwnedBytes(body), IndexRecordOption::WithFreqs, IndexRecordOption::WithFreqs);
  ASSERT_TRUE(block.has_value());
  // The pair keeps tf in one byte, so 255 stands for 255 or more and reads back as the largest
  // value, which keeps it an upper bound. The frequency block still holds the exact 300.
  EXPECT_EQ(block->skip_reader().block_max_term_freq(), 0xFFFFFFFFu);
  EXPECT_EQ(block->freqs()[9], 300u);
  // Without norms the pair is 0, 0.
  body = postings_body(write_one_term(IndexRecordOption::WithFreqs, docs));
  EXPECT_EQ(body[7], 0);
  EXPECT_EQ(body[8], 0);
}

TEST(BlockSegmentPostingsTest, ReadsBlocksWithEachFrequencyMode) {
  std::vector<Doc> docs;
  // 300 documents make two full blocks and a tail of 44. Gaps of 3 and frequencies cycling from 1
  // to 7 make a misplaced value show up.
  for (DocId d = 0; d < 300; ++d) docs.push_back({d * 3 + 1, d % 7 + 1});
  for (auto record : {IndexRecordOption::Basic, IndexRecordOption::WithFreqs}) {
    auto body = postings_body(write_one_term(record, docs));
    for (auto requested : {IndexRecordOption::Basic, IndexRecordOption::WithFreqs}) {
      auto block = BlockSegmentPostings::open(300, OwnedBytes(body), record, requested);
      ASSERT_TRUE(block.has_value());
      // Frequencies are decoded only if the list has them and the caller asks for them. In the
      // other cases each one reads as 1, as checked below.
      bool decode = has_freq(record) && has_freq(requested);
      EXPECT_EQ(block->freq_reading_option(), !has_freq(record) ? FreqReadingOption::NoFreq
                                              : decode          ? FreqReadingOption::ReadFreq
                                                                : FreqReadingOption::SkipFreq);
      std::vector<size_t> lens;
      size_t i = 0;
      while (!block->docs().empty()) {
        lens.push_back(block->docs().size());
        for (size_t j = 0; j < block->docs().size(); ++j, ++i) {
          ASSERT_EQ(block->docs()[j], docs[i].doc);
          ASSERT_EQ(block->freqs()[j], decode ? docs[i].tf : 1u);
        }
        // Advancing past the tail leaves docs() empty, which ends the loop.
        block->advance();
      }
      EXPECT_EQ(lens, (std::vector<size_t>{128, 128, 44}));
      EXPECT_EQ(block->doc(0), TERMINATED);
    }
  }
}

TEST(SegmentPostingsTest, StepsThroughDocumentsAndEndsTerminated) {
  // Documents 5 to 264 split into the blocks 5 to 132 and 133 to 260 and a tail of 261 to 264.
  auto docs = consecutive(5, 260, 2);
  auto segment = write_one_term(IndexRecordOption::WithFreqs, docs);
  auto reader = segment.reader(FIELD);
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->total_num_tokens(), 1234u);
  auto info = reader->get_term_info(as_bytes("term"));
  ASSERT_TRUE(info.has_value() && info->has_value());
  const TermInfo term_info = **info;
  auto postings = reader->read_postings_from_terminfo(term_info, IndexRecordOption::WithFreqs);
  ASSERT_TRUE(postings.has_value());
  EXPECT_EQ(postings->doc_freq(), 260u);
  for (const Doc& d : docs) {
    ASSERT_EQ(postings->doc(), d.doc);
    ASSERT_EQ(postings->term_freq(), 2u);
    postings->advance();
  }
  EXPECT_EQ(postings->doc(), TERMINATED);
  EXPECT_EQ(postings->advance(), TERMINATED);
  // Starts with a value in it to show that the output is cleared even when there are no positions
  // to read.
  std::vector<uint32_t> positions{1};
  EXPECT_TRUE(postings->positions(positions).has_value());
  EXPECT_TRUE(positions.empty());

  auto seeking = reader->read_postings_from_terminfo(term_info, IndexRecordOption::Basic);
  // A target below the current document does not move the cursor, so the first document 5 is
  // returned.
  EXPECT_EQ(seeking->seek(4), 5u);
  // The first block ends at 132, so seek passes it on its skip entry and then steps through the
  // second.
  EXPECT_EQ(seeking->seek(200), 200u);
  EXPECT_EQ(seeking->term_freq(), 1u);  // not requested
  EXPECT_EQ(seeking->seek(264), 264u);
  EXPECT_EQ(seeking->seek(265), TERMINATED);
  // seek also stops on TERMINATED itself, so an exhausted list stays put for the largest possible
  // target.
  EXPECT_EQ(seeking->seek(0xFFFFFFFF), TERMINATED);

  auto empty = SegmentPostings::empty();
  EXPECT_EQ(empty.doc(), TERMINATED);
  EXPECT_EQ(empty.doc_freq(), 0u);
}

TEST(BlockSegmentPostingsTest, DamagedListsAreErrorsNotReads) {
  std::vector<Doc> docs;
  // Documents 1000 apart with frequencies 1 to 300 give two full blocks and a tail whose deltas
  // and frequencies are VInts of two bytes.
  for (DocId d = 0; d < 300; ++d) docs.push_back({d * 1000, d % 300 + 1});
  auto body = postings_body(write_one_term(IndexRecordOption::WithFreqsAndPositions, docs));
  const auto option = IndexRecordOption::WithFreqsAndPositions;
  // Every cut of the list is refused.
  for (size_t len = 0; len < body.size(); ++len) {
    auto cut = BlockSegmentPostings::open(300, OwnedBytes(Bytes(body.begin(), body.begin() + len)), option, option);
    ASSERT_FALSE(cut.has_value()) << "length " << len;
    // With no bytes at all, the very first read, the VInt skip length, is what fails.
    if (len == 0) {
      EXPECT_EQ(cut.error().io_error().message, "Reach end of buffer while reading VInt");
    }
  }
  // Changes one byte in a fresh copy, so each case below differs from the good list in that byte
  // alone.
  auto with = [&](size_t at, uint8_t value) {
    Bytes copy = body;
    copy[at] = value;
    return BlockSegmentPostings::open(300, OwnedBytes(copy), option, option);
  };
  EXPECT_EQ(with(1 + 4, 33).error().kind(), LumidexError::Kind::DataCorruption);   // b_doc above 32
  EXPECT_EQ(with(1 + 5, 200).error().kind(), LumidexError::Kind::DataCorruption);  // b_tf above 32
  // Two entries of 12 bytes make a skip length of 24, stored as 0x98; 0x99 claims 25.
  EXPECT_FALSE(with(0, 0x99).has_value());                                         // skip length off by one
  // A document frequency that does not match the bytes.
  EXPECT_FALSE(BlockSegmentPostings::open(0x7FFFFFFF, OwnedBytes(body), option, option).has_value());
  // 400 documents would need three full blocks, but the list has skip entries for two.
  EXPECT_FALSE(BlockSegmentPostings::open(400, OwnedBytes(body), option, option).has_value());
  // A smaller doc frequency cannot be told from the bytes (one document and
  // its frequency read as VInts from the list's start): it opens, and what it
  // reads stays inside the bytes.
  auto fewer = BlockSegmentPostings::open(1, OwnedBytes(body), option, option);
  ASSERT_TRUE(fewer.has_value()) << fewer.error().display();
  // Below 128 documents no skip length is expected, so the byte 0x98 is taken as the delta of
  // document 24.
  EXPECT_EQ(fewer->docs().size(), 1u);
}

TEST(FieldSerializerTest, TermOrdinalsRangesAndRefusals) {
  MemorySegment segment(IndexRecordOption::WithFreqs);
  auto serializer = segment.serializer();
  auto field = serializer.new_field(FIELD, 0, std::nullopt);
  ASSERT_TRUE(field.has_value());
  EXPECT_EQ(field->new_term(as_bytes("a"), 1).value(), 0u);
  // This field records no positions, so an empty delta list is accepted whatever the tf.
  field->write_doc(3, 1, {});
  ASSERT_TRUE(field->close_term().has_value());
  EXPECT_TRUE(field->close_term().has_value());  // no term open: nothing happens
  EXPECT_EQ(field->new_term(as_bytes("b"), 2).value(), 1u);
  field->write_doc(1, 1, {});
  field->write_doc(2, 5, {});
  // close() closes the open term.
  ASSERT_TRUE(field->close().has_value());
  ASSERT_TRUE(serializer.close().has_value());
  auto entries = segment.term_entries(FIELD);
  ASSERT_TRUE(entries.has_value());
  const auto& terms = *entries;
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(terms[0].first, (Bytes{'a'}));
  EXPECT_EQ(terms[1].first, (Bytes{'b'}));
  EXPECT_EQ(terms[0].second, (TermInfo{1, {0, 2}, {0, 0}}));
  // Ranges lie back to back: "a" took two bytes, and "b" takes two deltas and two frequencies, 2
  // to 6. Deltas restart from 0 with each term, so document 1 may follow the earlier term's 3.
  EXPECT_EQ(terms[1].second, (TermInfo{2, {2, 6}, {0, 0}}));
  // The positions section exists and is empty.
  EXPECT_TRUE(segment.section_bytes(*segment.positions, FIELD).empty());

  MemorySegment other(IndexRecordOption::Basic);
  auto serializer2 = other.serializer();
  auto field2 = serializer2.new_field(FIELD, 0, std::nullopt);
  ASSERT_TRUE(field2->new_term(as_bytes("b"), 1).has_value());
  ASSERT_TRUE(field2->close_term().has_value());
  // Key order depends on the caller's data, so it comes back as an error, unlike the misuse below
  // that ends the process.
  EXPECT_FALSE(field2->new_term(as_bytes("a"), 1).has_value());  // out of order: the dictionary refuses
}

TEST(FieldSerializerDeathTest, ProgrammingErrorsStop) {
  MemorySegment segment(IndexRecordOption::WithFreqsAndPositions);
  auto serializer = segment.serializer();
  auto field = serializer.new_field(FIELD, 0, std::nullopt);
  ASSERT_TRUE(field->new_term(as_bytes("a"), 1).has_value());
  // EXPECT_DEATH runs its statement in a child process, so here the term "a" stays open for the
  // write_doc check that follows.
  EXPECT_DEATH((void)field->new_term(as_bytes("b"), 1),
               ::testing::HasSubstr("Called new_term, while the previous term was not closed."));
  const uint32_t two[] = {1, 2};
  // With positions recorded, the number of deltas has to equal the tf; here there are two for a tf
  // of 3.
  EXPECT_DEATH(field->write_doc(0, 3, two), ::testing::HasSubstr("position_deltas.len() == term_freq"));

  // A field the schema does not index has no postings to write.
  auto builder = Schema::builder();
  builder.add_text_field("stored_only", STORED);
  MemorySegment unindexed(std::move(builder).build());
  auto serializer2 = unindexed.serializer();
  EXPECT_DEATH((void)serializer2.new_field(FIELD, 0, std::nullopt),
               ::testing::HasSubstr("Called new_field for a field that is not indexed."));
}

TEST(InvertedIndexReaderTest, ShortSectionsAndRangesPastTheSection) {
  // Three bytes cannot hold the 8-byte token total, so opening already fails.
  auto short_section = InvertedIndexReader::open(TermDictionary::empty(), FileSlice(OwnedBytes(Bytes{1, 2, 3})),
                                                 FileSlice(), IndexRecordOption::Basic);
  ASSERT_FALSE(short_section.has_value());
  EXPECT_EQ(short_section.error().io_error().message, "failed to fill whole buffer");
  // Ten bytes are the 8-byte header and a body of two, so the range 0 to 3 below ends one byte
  // past it.
  auto reader = InvertedIndexReader::open(TermDictionary::empty(), FileSlice(OwnedBytes(Bytes(10, 0x80))), FileSlice(),
                                          IndexRecordOption::WithFreqsAndPositions);
  ASSERT_TRUE(reader.has_value());
  auto past = reader->read_postings_from_terminfo(TermInfo{1, {0, 3}, {0, 0}}, IndexRecordOption::Basic);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().kind(), LumidexError::Kind::DataCorruption);
  EXPECT_THAT(past.error().data_corruption().comment,
              ::testing::HasSubstr("end of requested range exceeds the fileslice length (3 > 2)"));
  // The postings range fits this time; the positions range 0 to 5 does not, because the positions
  // slice is empty.
  auto positions_past =
      reader->read_postings_from_terminfo(TermInfo{1, {0, 1}, {0, 5}}, IndexRecordOption::WithFreqsAndPositions);
  EXPECT_FALSE(positions_past.has_value());
}

}  // namespace
}  // namespace lumidex
