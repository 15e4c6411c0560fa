/*
 * Decodes a postings list block by block, driven by the skip reader, which says where each block
 * lies and how it is coded. `reset` walks the skip entries and the tail to validate the list
 * before it changes any member, then loads the first block; `open` is the same on a new object.
 * `load_block` fills the shared document and frequency buffers, and `advance` moves the skip
 * reader before loading again. Documents are stored as differences that continue from the last
 * document of the previous block.
 */
#include "engine/postings/block_segment_postings.h"

#include <optional>

#include "engine/common/try.h"
#include "engine/common/vint.h"

namespace lumidex {
namespace {

LumidexError corrupted(std::string comment) { return DataCorruption::comment_only(std::move(comment)); }

// Checks that `count` VInt32s lie in `cursor`; advances past them.
bool skip_vints(std::span<const uint8_t>& cursor, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (!read_u32_vint(cursor)) return false;
  }
  return true;
}

}  // namespace

BlockSegmentPostings BlockSegmentPostings::empty() {
  BlockSegmentPostings postings;
  postings.skip_reader_ = SkipReader({}, 0, IndexRecordOption::Basic);
  // Loading puts the end marker into slot 0, so a reader of doc(0) sees TERMINATED at once.
  postings.load_block();
  return postings;
}

Result<BlockSegmentPostings> BlockSegmentPostings::open(uint32_t doc_freq, OwnedBytes bytes,
                                                        IndexRecordOption record_option,
                                                        IndexRecordOption requested_option) {
  BlockSegmentPostings postings;
  LUMIDEX_TRY_VOID(postings.reset(doc_freq, std::move(bytes), record_option, requested_option));
  return postings;
}

Result<void> BlockSegmentPostings::reset(uint32_t doc_freq, OwnedBytes bytes, IndexRecordOption record_option,
                                         IndexRecordOption requested_option) {
  // What is in the bytes depends on the recorded option alone; the requested one only decides
  // whether frequencies are decoded.
  const bool with_freqs = has_freq(record_option);
  auto cursor = bytes.as_slice();
  std::span<const uint8_t> skip_data;
  // A list of 300 documents has two packed blocks and a tail of 44. Below 128 documents there is
  // no skip length at all, so the first byte already belongs to the tail.
  const uint64_t num_blocks = doc_freq / POSTINGS_BLOCK_LEN;
  const size_t entry_len = skip_entry_len(record_option);
  uint64_t packed_len = 0;
  if (num_blocks > 0) {
    uint64_t skip_len = LUMIDEX_TRY(VInt::deserialize(cursor));
    // The equality also makes skip_len a multiple of entry_len, so the loop below ends exactly at
    // the end of the skip data.
    if (skip_len != num_blocks * entry_len || skip_len > cursor.size()) {
      return std::unexpected(corrupted("postings skip data does not match the document frequency"));
    }
    skip_data = cursor.first(skip_len);
    cursor = cursor.subspan(skip_len);
    for (size_t at = 0; at < skip_len; at += entry_len) {
      uint8_t doc_bits = skip_data[at + 4];
      uint8_t tf_bits = with_freqs ? skip_data[at + 5] : 0;
      if (doc_bits > 32 || tf_bits > 32) return std::unexpected(corrupted("postings block width above 32"));
      // 128 values of w bits take 16 * w bytes: widths 5 and 2 add 112 bytes.
      packed_len += 16 * (static_cast<uint64_t>(doc_bits) + tf_bits);
    }
    if (packed_len > cursor.size()) return std::unexpected(corrupted("postings blocks longer than the list"));
  }
  // The tail is a separate span, so `cursor` stays at the start of the packed blocks, which the
  // slice below depends on.
  auto tail = cursor.subspan(packed_len);
  const uint32_t tail_len = doc_freq % POSTINGS_BLOCK_LEN;
  if (!skip_vints(tail, tail_len) || (with_freqs && !skip_vints(tail, tail_len))) {
    return std::unexpected(corrupted("postings tail cut short"));
  }

  // Members change only from here on, after the last check that can return an error.
  doc_freq_ = doc_freq;
  // `cursor` is a suffix of `bytes`, so the difference in length is the offset where the block
  // data starts.
  data_ = bytes.slice_from(bytes.len() - cursor.size());
  freq_reading_option_ = !with_freqs                  ? FreqReadingOption::NoFreq
                         : has_freq(requested_option) ? FreqReadingOption::ReadFreq
                                                      : FreqReadingOption::SkipFreq;
  skip_reader_ = SkipReader(skip_data, doc_freq, record_option);
  // Without this, load_block would return early and leave the previous list's block in the
  // buffers.
  block_loaded_ = false;
  load_block();
  return {};
}

size_t BlockSegmentPostings::block_len() const {
  const BlockInfo& info = skip_reader_.block_info();
  return info.kind == BlockInfo::Kind::BitPacked ? POSTINGS_BLOCK_LEN : info.num_docs;
}

void BlockSegmentPostings::load_block() {
  if (block_loaded_) return;
  block_loaded_ = true;
  const bool read_freqs = freq_reading_option_ == FreqReadingOption::ReadFreq;
  if (!read_freqs && !freqs_all_one_) {
    freq_buffer_.fill(1);
    freqs_all_one_ = true;
  }
  // Decoding overwrites the ones, so a later `reset` to a list without decoded frequencies must
  // fill the buffer again.
  if (read_freqs) freqs_all_one_ = false;
  const BlockInfo& info = skip_reader_.block_info();
  // Offsets and lengths were checked in `open`.
  auto block = data_.as_slice().subspan(skip_reader_.byte_offset());
  const DocId offset = skip_reader_.last_doc_in_previous_block();
  if (info.kind == BlockInfo::Kind::BitPacked) {
    // The returned byte count is where the block's packed frequencies begin.
    size_t used = packer_.decompress_sorted(offset, block, doc_buffer_, info.doc_num_bits);
    if (read_freqs) {
      packer_.decompress(block.subspan(used), freq_buffer_, info.tf_num_bits);
    }
    return;
  }
  // A block shorter than the buffers: only the slot just past its end is
  // ever read, as the end marker (slots further on may keep older values).
  if (info.num_docs < POSTINGS_BLOCK_LEN) {
    doc_buffer_[info.num_docs] = TERMINATED;
    freq_buffer_[info.num_docs] = 1;
  }
  // Each VInt is a difference: after a last document of 130, the deltas 3 and 2 give 133 and 135.
  DocId doc = offset;
  for (uint32_t i = 0; i < info.num_docs; ++i) {
    auto delta = read_u32_vint(block);
    if (!delta) return;  // unreachable after validation
    doc += *delta;
    doc_buffer_[i] = doc;
  }
  if (read_freqs) {
    // Frequencies follow all the document deltas, and `block` has already moved past those. They
    // are stored as plain values, so nothing is summed.
    for (uint32_t i = 0; i < info.num_docs; ++i) {
      auto tf = read_u32_vint(block);
      if (!tf) return;
      freq_buffer_[i] = *tf;
    }
  }
}

void BlockSegmentPostings::advance() {
  skip_reader_.advance();
  block_loaded_ = false;
  load_block();
}

}  // namespace lumidex
