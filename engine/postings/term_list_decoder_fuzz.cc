// Differential fuzzing of TermListDecoder against the per-term readers it
// stands in for when merging: over arbitrary list bytes, document
// frequencies, record options and position data, both refuse the same
// lists and decode the same documents, frequencies and positions; and a
// position stream it hands over as stored reads back whole.
//
// Input (as segment_postings_fuzz): byte 0 = record option (bits 0-1),
// bytes 1-4 = doc_freq (LE), bytes 5-6 = length of the postings part (LE),
// then the postings part, then the positions part.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/postings/inverted_index_reader.h"
#include "engine/postings/position_reader.h"
#include "engine/postings/term_list_decoder.h"

using namespace lumidex;

namespace {

IndexRecordOption option_of(uint8_t bits) {
  switch (bits % 3) {
    case 0: return IndexRecordOption::Basic;
    case 1: return IndexRecordOption::WithFreqs;
    default: return IndexRecordOption::WithFreqsAndPositions;
  }
}

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  const IndexRecordOption record = option_of(data[0] & 3);
  uint32_t doc_freq = data[1] | data[2] << 8 | data[3] << 16 | static_cast<uint32_t>(data[4]) << 24;
  // Mostly small document frequencies, so lists that decode are common.
  if (data[0] & 0x80) doc_freq &= 0x3FF;
  size_t postings_len = data[5] | data[6] << 8;
  const uint8_t* rest = data + 7;
  const size_t rest_len = size - 7;
  if (postings_len > rest_len) postings_len = rest_len;

  std::vector<uint8_t> postings(8, 0);
  postings.insert(postings.end(), rest, rest + postings_len);
  std::vector<uint8_t> positions(rest + postings_len, rest + rest_len);
  const size_t positions_len = positions.size();
  OwnedBytes positions_bytes(positions);
  auto reader = InvertedIndexReader::open(TermDictionary::empty(), FileSlice(OwnedBytes(std::move(postings))),
                                          FileSlice(positions_bytes), record);
  if (!reader) return 0;
  const TermInfo info{doc_freq, {0, postings_len}, {0, positions_len}};

  auto decoder = TermListDecoder::open(reader->postings_body(), reader->positions_section(), record);
  check(decoder.has_value());
  std::vector<DocId> docs;
  std::vector<uint32_t> term_freqs;
  auto num_positions = decoder->read_postings(info, docs, term_freqs);
  auto block = reader->open_block_postings(info, record);
  check(num_positions.has_value() == block.has_value());
  if (!block) {
    check(docs.empty() && term_freqs.empty());
    return 0;
  }
  check(docs.size() == term_freqs.size());
  size_t at = 0;
  uint64_t sum = 0;
  for (; block->block_len() > 0; block->advance()) {
    for (size_t i = 0; i < block->block_len(); ++i, ++at) {
      check(at < docs.size() && docs[at] == block->doc(i) && term_freqs[at] == block->freq(i));
      sum += block->freq(i);
    }
  }
  check(at == docs.size());
  check(*num_positions == (has_positions(record) ? sum : 0));

  // The first n values of the position stream, for a few n up to what the
  // bytes can hold.
  const uint64_t most = 128 * (positions_len + 1);
  for (uint64_t n : {sum, uint64_t{1}, uint64_t{128}, uint64_t{129}, uint64_t{300}}) {
    if (n == 0 || n > most) continue;
    std::vector<uint32_t> lean(n), reference(n);
    auto decoded = decoder->read_positions(info, lean);
    if (!has_positions(record)) {
      check(!decoded.has_value());
      continue;
    }
    auto opened = PositionReader::open(positions_bytes);
    auto read = opened ? opened->read(0, reference) : Result<void>(std::unexpected(opened.error()));
    check(decoded.has_value() == read.has_value());
    if (decoded) check(lean == reference);
  }

  // A stream a merge would copy as it is must read back whole, and spans
  // the term's range exactly.
  for (uint64_t n : {sum, uint64_t{1}, uint64_t{128}, uint64_t{129}}) {
    if (n == 0 || n > most) continue;
    auto encoded = decoder->encoded_positions(info, n);
    if (!has_positions(record)) {
      check(!encoded.has_value());
      continue;
    }
    if (!encoded) continue;
    check(encoded->size() == positions_len);
    std::vector<uint32_t> values(n);
    check(decoder->read_positions(info, values).has_value());
  }
  return 0;
}
