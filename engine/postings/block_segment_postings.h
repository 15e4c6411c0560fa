// BlockSegmentPostings: reads one term's postings list (layout in
// postings_serializer.h) a block of up to 128 documents at a time.
//
// The list's bytes come from a file and are distrusted: `open` checks the
// whole list's structure before anything is decoded (skip length equal to the
// entries of doc_freq / 128 blocks, widths of at most 32, packed blocks inside
// the data, a tail of complete VInts), so that the block operations, which
// cannot report errors, never read outside the list.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "engine/common/error.h"
#include "engine/common/owned_bytes.h"
#include "engine/postings/bitpacker.h"
#include "engine/postings/postings_constants.h"
#include "engine/postings/skip.h"
#include "engine/schema/index_record_option.h"

namespace lumidex {

// How term frequencies are handled while reading.
enum class FreqReadingOption {
  NoFreq,    // the field records none
  SkipFreq,  // recorded but not wanted: frequency blocks are stepped over
  ReadFreq,  // decoded
};

class BlockSegmentPostings {
 public:
  // The list of `doc_freq` documents in `bytes`, written with `record_option`;
  // frequencies are decoded when `requested_option` asks for them. The first
  // block is loaded. Damaged bytes give DataCorruption (or the VInt error of a
  // cut skip length).
  static Result<BlockSegmentPostings> open(uint32_t doc_freq, OwnedBytes bytes, IndexRecordOption record_option,
                                           IndexRecordOption requested_option);
  // A list without documents.
  static BlockSegmentPostings empty();
  // `open` into this object, reusing its buffers: a walk over many lists
  // pays neither their initialisation nor a copy. On an error the object is
  // left as it was.
  Result<void> reset(uint32_t doc_freq, OwnedBytes bytes, IndexRecordOption record_option,
                     IndexRecordOption requested_option);

  // The current block's documents (empty once exhausted) and frequencies (1
  // each when not decoded).
  std::span<const uint32_t> docs() const { return {doc_buffer_.data(), block_len()}; }
  std::span<const uint32_t> freqs() const { return {freq_buffer_.data(), block_len()}; }
  // Slot i of the buffers; in a block shorter than 128, slot `block_len()`
  // holds TERMINATED / 1 (the slots after it are unspecified).
  uint32_t doc(size_t i) const { return doc_buffer_[i]; }
  uint32_t freq(size_t i) const { return freq_buffer_[i]; }
  size_t block_len() const;
  // Decodes the current block (once).
  void load_block();
  // On to the next block, loaded.
  void advance();

  uint32_t doc_freq() const { return doc_freq_; }
  FreqReadingOption freq_reading_option() const { return freq_reading_option_; }
  const SkipReader& skip_reader() const { return skip_reader_; }
  // Stream index of the current block's first position.
  uint64_t position_offset() const { return skip_reader_.position_offset(); }

 private:
  BlockSegmentPostings() = default;

  uint32_t doc_freq_ = 0;
  OwnedBytes data_;  // the block data, after the skip data
  FreqReadingOption freq_reading_option_ = FreqReadingOption::NoFreq;
  SkipReader skip_reader_;
  BitPacker4x packer_;
  bool block_loaded_ = false;
  // Whether every frequency slot holds 1, so that lists that do not decode
  // frequencies fill them once rather than per block.
  bool freqs_all_one_ = false;
  std::array<uint32_t, POSTINGS_BLOCK_LEN> doc_buffer_{};
  std::array<uint32_t, POSTINGS_BLOCK_LEN> freq_buffer_{};
};

}  // namespace lumidex
