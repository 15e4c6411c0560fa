#include "engine/postings/segment_postings.h"

#include "engine/common/assert.h"
#include "engine/common/try.h"

namespace lumidex {

SegmentPostings SegmentPostings::from_block_postings(BlockSegmentPostings block_cursor,
                                                     std::optional<PositionReader> position_reader) {
  LUMIDEX_ASSERT(!position_reader || block_cursor.freq_reading_option() == FreqReadingOption::ReadFreq,
                 "positions need decoded term frequencies");
  return SegmentPostings(std::move(block_cursor), std::move(position_reader));
}

DocId SegmentPostings::advance() {
  if (++cur_ >= block_cursor_.block_len()) {
    block_cursor_.advance();
    cur_ = 0;
  }
  return doc();
}

DocId SegmentPostings::seek(DocId target) {
  if (doc() >= target) return doc();
  // Whole blocks whose last document lies below the target are stepped over
  // without decoding (the tail's last doc reads as TERMINATED).
  while (block_cursor_.block_len() > 0 && block_cursor_.skip_reader().last_doc_in_block() < target) {
    block_cursor_.advance();
    cur_ = 0;
  }
  while (doc() < target && doc() != TERMINATED) advance();
  return doc();
}

Result<void> SegmentPostings::positions_with_offset(uint32_t offset, std::vector<uint32_t>& output) {
  output.clear();
  if (!position_reader_ || doc() == TERMINATED) return {};
  const uint32_t tf = term_freq();
  uint64_t start = block_cursor_.position_offset();
  for (size_t i = 0; i < cur_; ++i) start += block_cursor_.freq(i);
  // A frequency can only name positions that the term's data holds; checking
  // against its size keeps a forged frequency from a huge allocation.
  if (start + tf > position_reader_->max_stream_len()) {
    return std::unexpected(DataCorruption::comment_only("term frequency reaches past the term's positions"));
  }
  output.resize(tf);
  LUMIDEX_TRY_VOID(position_reader_->read(start, output));
  uint32_t running = offset;
  for (uint32_t& value : output) value = running += value;
  return {};
}

}  // namespace lumidex
