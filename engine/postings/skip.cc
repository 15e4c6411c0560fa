/*
 * Encodes skip entries into a growing byte buffer and walks them back in order. The reader cuts
 * one entry off the front of its span while at least 128 documents remain, then switches to the
 * tail state. Byte and position offsets are running sums over the blocks already passed, so a
 * reader only moves forward.
 */
#include "engine/postings/skip.h"

#include <algorithm>

#include "engine/common/binary_serializable.h"

namespace lumidex {

void SkipSerializer::write_doc(DocId last_doc, uint8_t doc_num_bits) {
  binary::put_le<uint32_t>(buffer_, last_doc);
  buffer_.push_back(doc_num_bits);
}

void SkipSerializer::write_total_term_freq(uint32_t tf_sum) { binary::put_le<uint32_t>(buffer_, tf_sum); }

void SkipSerializer::write_blockwand_max(uint8_t fieldnorm_id, uint32_t term_freq) {
  buffer_.push_back(fieldnorm_id);
  buffer_.push_back(static_cast<uint8_t>(std::min<uint32_t>(term_freq, 255)));
}

namespace {
uint32_t u32_at(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
         static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}
}  // namespace

SkipReader::SkipReader(std::span<const uint8_t> skip_data, uint32_t doc_freq, IndexRecordOption record_option)
    : data_(skip_data), record_option_(record_option), remaining_docs_(doc_freq) {
  if (doc_freq < POSTINGS_BLOCK_LEN) {
    start_tail();
  } else {
    read_block_info();
  }
}

void SkipReader::start_tail() {
  last_doc_in_block_ = TERMINATED;
  block_info_ = BlockInfo{};
  block_info_.kind = BlockInfo::Kind::VInt;
  block_info_.num_docs = remaining_docs_;
}

void SkipReader::read_block_info() {
  const size_t entry_len = skip_entry_len(record_option_);
  if (data_.size() < entry_len) {  // unreachable after validation; end the list rather than read past
    remaining_docs_ = 0;
    start_tail();
    return;
  }
  auto entry = data_.first(entry_len);
  data_ = data_.subspan(entry_len);
  // The reset matters for Basic, whose entries hold no frequency fields: tf_num_bits and tf_sum
  // stay 0 and add nothing to the offsets in advance().
  block_info_ = BlockInfo{};
  block_info_.kind = BlockInfo::Kind::BitPacked;
  last_doc_in_block_ = u32_at(entry, 0);
  block_info_.doc_num_bits = entry[4];
  switch (record_option_) {
    case IndexRecordOption::Basic: break;
    case IndexRecordOption::WithFreqs:
      block_info_.tf_num_bits = entry[5];
      block_info_.block_wand_fieldnorm_id = entry[6];
      block_info_.block_wand_term_freq = entry[7];
      break;
    case IndexRecordOption::WithFreqsAndPositions:
      block_info_.tf_num_bits = entry[5];
      block_info_.tf_sum = u32_at(entry, 6);
      block_info_.block_wand_fieldnorm_id = entry[10];
      block_info_.block_wand_term_freq = entry[11];
      break;
  }
}

void SkipReader::advance() {
  if (block_info_.kind == BlockInfo::Kind::BitPacked) {
    remaining_docs_ -= static_cast<uint32_t>(POSTINGS_BLOCK_LEN);
    // 128 values of b bits take 16 * b bytes, so widths 5 and 3 move the offset by 128. These sums
    // describe the block being left and must come before read_block_info() replaces it.
    byte_offset_ += 16 * (static_cast<uint64_t>(block_info_.doc_num_bits) + block_info_.tf_num_bits);
    position_offset_ += block_info_.tf_sum;
    last_doc_in_previous_block_ = last_doc_in_block_;
    // A list of 256 documents gets here with 0 left after its second block and ends in a tail
    // whose num_docs is 0.
    if (remaining_docs_ < POSTINGS_BLOCK_LEN) {
      start_tail();
    } else {
      read_block_info();
    }
    return;
  }
  // After the tail the list is exhausted.
  remaining_docs_ = 0;
  start_tail();
}

uint32_t SkipReader::block_max_term_freq() const {
  // A stored 255 may stand for any larger frequency, so the largest u32 keeps the result an upper
  // bound; 254 comes back unchanged.
  return block_info_.block_wand_term_freq == 255 ? 0xFFFFFFFFu : block_info_.block_wand_term_freq;
}

}  // namespace lumidex
