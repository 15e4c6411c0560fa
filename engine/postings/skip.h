// Skip data of a postings list: one entry per full block of 128 documents,
// written ahead of the blocks. Fields in this order:
//
//   u32 LE  last document of the block (absolute)      always
//   u8      b_doc: bit width of the doc block           always
//   u8      b_tf: bit width of the frequency block      with frequencies
//   u32 LE  sum of the block's 128 term frequencies     WithFreqsAndPositions
//   u8      block-max fieldnorm id                      with frequencies
//   u8      block-max term frequency, capped at 255     with frequencies
//
// 5 bytes for Basic, 8 for WithFreqs, 12 for WithFreqsAndPositions. The
// frequency sums let a positions reader find where a block's positions start.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/postings/index_record_option.h"
#include "engine/postings/postings_constants.h"

namespace lumidex {

constexpr size_t skip_entry_len(IndexRecordOption option) {
  switch (option) {
    case IndexRecordOption::Basic: return 5;
    case IndexRecordOption::WithFreqs: return 8;
    case IndexRecordOption::WithFreqsAndPositions: return 12;
  }
  return 5;
}

class SkipSerializer {
 public:
  void write_doc(DocId last_doc, uint8_t doc_num_bits);
  void write_term_freq(uint8_t tf_num_bits) { buffer_.push_back(tf_num_bits); }
  void write_total_term_freq(uint32_t tf_sum);
  void write_blockwand_max(uint8_t fieldnorm_id, uint32_t term_freq);
  std::span<const uint8_t> data() const { return buffer_; }
  void clear() { buffer_.clear(); }

 private:
  std::vector<uint8_t> buffer_;
};

// The block a postings reader is on.
struct BlockInfo {
  enum class Kind { BitPacked, VInt };
  Kind kind = Kind::VInt;
  uint8_t doc_num_bits = 0;
  uint8_t tf_num_bits = 0;
  uint32_t tf_sum = 0;
  uint8_t block_wand_fieldnorm_id = 0;
  uint8_t block_wand_term_freq = 0;
  uint32_t num_docs = 0;  // of a VInt (tail) block
};

// Walks the skip entries of one list. REQUIRES: the skip data was validated
// (BlockSegmentPostings::open checks length and widths before reading).
class SkipReader {
 public:
  SkipReader() = default;
  SkipReader(std::span<const uint8_t> skip_data, uint32_t doc_freq, IndexRecordOption record_option);

  // After the current block: on to the next, or the tail, or exhaustion.
  void advance();

  const BlockInfo& block_info() const { return block_info_; }
  DocId last_doc_in_block() const { return last_doc_in_block_; }
  DocId last_doc_in_previous_block() const { return last_doc_in_previous_block_; }
  uint64_t byte_offset() const { return byte_offset_; }
  uint64_t position_offset() const { return position_offset_; }
  uint32_t remaining_docs() const { return remaining_docs_; }
  // The stored cap of 255 reads as "unknown, at least 255".
  uint32_t block_max_term_freq() const;

 private:
  void read_block_info();
  void start_tail();

  std::span<const uint8_t> data_;
  IndexRecordOption record_option_ = IndexRecordOption::Basic;
  DocId last_doc_in_block_ = TERMINATED;
  DocId last_doc_in_previous_block_ = 0;
  uint32_t remaining_docs_ = 0;
  uint64_t byte_offset_ = 0;
  uint64_t position_offset_ = 0;
  BlockInfo block_info_;
};

}  // namespace lumidex
