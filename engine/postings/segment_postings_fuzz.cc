// Fuzzes the postings readers over arbitrary list bytes, document
// frequencies, record options and position data.
//
// Input: byte 0 = record option (bits 0-1) and requested option (bits 2-3),
// bytes 1-4 = doc_freq (LE), bytes 5-6 = length of the postings part (LE),
// then the postings part, then the positions part.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/postings/inverted_index_reader.h"

using namespace lumidex;

namespace {
IndexRecordOption option_of(uint8_t bits) {
  switch (bits % 3) {
    case 0: return IndexRecordOption::Basic;
    case 1: return IndexRecordOption::WithFreqs;
    default: return IndexRecordOption::WithFreqsAndPositions;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  IndexRecordOption record = option_of(data[0] & 3);
  IndexRecordOption requested = option_of((data[0] >> 2) & 3);
  uint32_t doc_freq = data[1] | data[2] << 8 | data[3] << 16 | static_cast<uint32_t>(data[4]) << 24;
  // Mostly small document frequencies, so lists that decode are common.
  if (data[0] & 0x80) doc_freq &= 0x3FF;
  size_t postings_len = data[5] | data[6] << 8;
  const uint8_t* rest = data + 7;
  size_t rest_len = size - 7;
  if (postings_len > rest_len) postings_len = rest_len;

  std::vector<uint8_t> postings(8, 0);
  postings.insert(postings.end(), rest, rest + postings_len);
  std::vector<uint8_t> positions(rest + postings_len, rest + rest_len);
  const size_t body_len = postings_len;
  const size_t positions_len = positions.size();

  auto reader = InvertedIndexReader::open(FileSlice(OwnedBytes(std::move(postings))),
                                          FileSlice(OwnedBytes(std::move(positions))), record);
  if (!reader) return 0;
  TermInfo info{doc_freq, {0, body_len}, {0, positions_len}};

  if (auto block = reader->open_block_postings(info, requested)) {
    uint64_t seen = 0;
    while (!block->docs().empty()) {
      for (uint32_t doc : block->docs()) seen += doc & 1;
      for (uint32_t tf : block->freqs()) seen += tf & 1;
      block->advance();
    }
    (void)seen;
  }

  if (auto postings_reader = reader->read_postings_from_terminfo(info, requested)) {
    std::vector<uint32_t> out;
    for (int steps = 0; steps < 100000 && postings_reader->doc() != TERMINATED; ++steps) {
      (void)postings_reader->term_freq();
      (void)postings_reader->positions_with_offset(7, out);
      postings_reader->advance();
    }
  }
  if (auto seeking = reader->read_postings_from_terminfo(info, requested)) {
    DocId target = 0;
    for (int steps = 0; steps < 1000 && seeking->doc() != TERMINATED; ++steps) {
      target += 1 + (static_cast<uint32_t>(steps) * 977u) % 5000;
      seeking->seek(target);
    }
  }
  return 0;
}
