// Random postings written through the serializer chain read back identically
// through BlockSegmentPostings and SegmentPostings, for each record option.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/postings/postings_test_support.h"

namespace lumidex {
namespace {

using testing_support::MemorySegment;

// The term frequency is not stored: it is the number of positions, which random_postings keeps at
// 1 or more.
struct Posting {
  DocId doc;
  std::vector<uint32_t> positions;  // absolute, non-decreasing
};

// The set makes documents distinct and ascending. The spread must offer at least num_docs values
// or the loop would not end: 2 * num_docs + 1 does, and so does 1,000,000 for the at most 1000
// documents used here. The narrow spread gives dense lists, the wide one large gaps.
std::vector<Posting> random_postings(std::mt19937& rng, size_t num_docs) {
  std::set<DocId> docs;
  uint32_t spread = (rng() % 3 == 0) ? 1'000'000 : static_cast<uint32_t>(num_docs * 2 + 1);
  while (docs.size() < num_docs) docs.insert(static_cast<DocId>(rng() % spread));
  std::vector<Posting> out;
  for (DocId d : docs) {
    Posting p{d, {}};
    // Frequencies go up to 300, so a single document can run across several position blocks.
    size_t tf = 1 + (rng() % 8 == 0 ? rng() % 300 : rng() % 4);
    uint32_t pos = 0;
    for (size_t i = 0; i < tf; ++i) {
      // A step of 0 repeats a position, and an occasional large step forces wide bit widths.
      pos += (rng() % 4 == 0) ? rng() % 100000 : rng() % 3;
      p.positions.push_back(pos);
    }
    out.push_back(std::move(p));
  }
  return out;
}

class PostingsRoundTripTest : public ::testing::TestWithParam<IndexRecordOption> {};

TEST_P(PostingsRoundTripTest, RandomListsReadBackIdentically) {
  const IndexRecordOption option = GetParam();
  // A fixed seed per option makes a failing run repeatable.
  std::mt19937 rng(1234 + static_cast<int>(option));
  std::map<std::string, std::vector<Posting>> terms;
  for (int t = 0; t < 120; ++t) {
    // The first ten terms have 0 to 9 documents, so an empty list is covered too. The overrides
    // below pin one exact block, one document more, and two exact blocks.
    size_t n = t < 10 ? static_cast<size_t>(t) : (t % 4 == 0 ? 1000 : rng() % 1001);
    if (t == 10) n = 128;
    if (t == 11) n = 129;
    if (t == 12) n = 256;
    // Starting at 1000 keeps the numbers four digits long, so the map's string order equals the
    // order of creation.
    terms.emplace("term" + std::to_string(1000 + t), random_postings(rng, n));
  }
  // One entry for each document id below the widest spread, 1,000,000.
  std::vector<uint8_t> norms(1'000'000);
  for (auto& n : norms) n = static_cast<uint8_t>(rng());

  MemorySegment segment;
  auto serializer = segment.serializer();
  const Field field_id = Field::from_field_id(1);
  auto field = serializer.new_field(field_id, option, 777, FieldNormReader::from_bytes(OwnedBytes(norms)));
  ASSERT_TRUE(field.has_value());
  for (const auto& [term, postings] : terms) {
    ASSERT_TRUE(field->new_term(testing_support::as_bytes(term), static_cast<uint32_t>(postings.size())).has_value());
    for (const Posting& p : postings) {
      std::vector<uint32_t> deltas;
      uint32_t previous = 0;
      for (uint32_t q : p.positions) {
        // The first delta counts from 0 and repeats give 0: positions 3, 3, 5 become 3, 0, 2.
        deltas.push_back(q - previous);
        previous = q;
      }
      uint32_t tf = has_freq(option) ? static_cast<uint32_t>(p.positions.size()) : 0;
      if (!has_positions(option)) deltas.clear();
      field->write_doc(p.doc, tf, deltas);
    }
    ASSERT_TRUE(field->close_term().has_value());
  }
  ASSERT_TRUE(field->close().has_value());
  ASSERT_TRUE(serializer.close().has_value());

  auto reader = segment.reader(field_id, option);
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->total_num_tokens(), 777u);
  // The recorded terms are matched to the map by index, which works because the map was also the
  // order of writing.
  const auto& recorded = segment.recorded->terms;
  ASSERT_EQ(recorded.size(), terms.size());
  size_t i = 0;
  uint64_t postings_end = 0, positions_end = 0;
  for (const auto& [term, expected] : terms) {
    const auto& [key, info] = recorded[i++];
    ASSERT_EQ(std::string(key.begin(), key.end()), term);
    ASSERT_EQ(info.doc_freq, expected.size());
    // Ranges must join without gap or overlap: each starts where the previous one ended, the first
    // at 0.
    EXPECT_EQ(info.postings_range.start, postings_end);
    EXPECT_EQ(info.positions_range.start, positions_end);
    postings_end = info.postings_range.end;
    positions_end = info.positions_range.end;

    // Block by block.
    auto block = reader->open_block_postings(info, option);
    ASSERT_TRUE(block.has_value()) << term;
    size_t k = 0;
    // An empty block marks the end, so for a term without documents the body does not run and k
    // stays 0.
    while (!block->docs().empty()) {
      for (size_t j = 0; j < block->docs().size(); ++j, ++k) {
        ASSERT_LT(k, expected.size());
        ASSERT_EQ(block->docs()[j], expected[k].doc) << term << " doc " << k;
        // Without frequencies, a document reads back as frequency 1, although 0 was passed when
        // writing.
        uint32_t tf = has_freq(option) ? static_cast<uint32_t>(expected[k].positions.size()) : 1;
        ASSERT_EQ(block->freqs()[j], tf) << term << " doc " << k;
      }
      block->advance();
    }
    ASSERT_EQ(k, expected.size());

    // Document by document, with positions.
    auto postings = reader->read_postings_from_terminfo(info, option);
    ASSERT_TRUE(postings.has_value()) << term;
    std::vector<uint32_t> positions;
    for (const Posting& p : expected) {
      ASSERT_EQ(postings->doc(), p.doc) << term;
      ASSERT_TRUE(postings->positions(positions).has_value());
      if (has_positions(option)) {
        ASSERT_EQ(positions, p.positions) << term << " doc " << p.doc;
      } else {
        ASSERT_TRUE(positions.empty());
      }
      postings->advance();
    }
    // One advance past the last document reaches the end marker; an empty list reports it from the
    // start.
    ASSERT_EQ(postings->doc(), TERMINATED);
  }
  // Reading every other document's positions backwards restarts correctly.
  if (has_positions(option)) {
    // The last map entry corresponds to recorded.back(), used below.
    const auto& [term, expected] = *terms.rbegin();
    // Decrementing inside the condition visits size - 1 down to 0 and copes with an empty list.
    // Indexes divisible by 37 are checked, each with newly opened postings that seek straight to
    // the document.
    for (size_t skip = expected.size(); skip-- > 0;) {
      if (skip % 37 != 0) continue;
      auto postings = reader->read_postings_from_terminfo(recorded.back().second, option);
      postings->seek(expected[skip].doc);
      std::vector<uint32_t> positions;
      ASSERT_TRUE(postings->positions(positions).has_value());
      ASSERT_EQ(positions, expected[skip].positions);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllOptions, PostingsRoundTripTest,
                         ::testing::Values(IndexRecordOption::Basic, IndexRecordOption::WithFreqs,
                                           IndexRecordOption::WithFreqsAndPositions));

}  // namespace
}  // namespace lumidex
