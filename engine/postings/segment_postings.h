// SegmentPostings: a postings list read document by document, with the term
// frequencies and, when opened with a PositionReader, the positions.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/common/error.h"
#include "engine/postings/block_segment_postings.h"
#include "engine/postings/position_reader.h"
#include "engine/postings/postings_constants.h"

namespace lumidex {

class SegmentPostings {
 public:
  // REQUIRES: with a position reader, frequencies are decoded (ReadFreq).
  static SegmentPostings from_block_postings(BlockSegmentPostings block_cursor,
                                             std::optional<PositionReader> position_reader);
  static SegmentPostings empty() { return from_block_postings(BlockSegmentPostings::empty(), std::nullopt); }

  // The current document; TERMINATED once exhausted.
  DocId doc() const { return block_cursor_.doc(cur_); }
  // On to the next document; returns it.
  DocId advance();
  // First document >= target (the current one if it already is).
  DocId seek(DocId target);
  // The current document's term frequency (1 when not decoded).
  uint32_t term_freq() const { return block_cursor_.freq(cur_); }
  // Number of documents of the list.
  uint32_t doc_freq() const { return block_cursor_.doc_freq(); }

  // Replaces `output` with the current document's positions, each plus
  // `offset`; empty without a position reader. Damaged position data (or a
  // frequency that reaches past it) is an error.
  Result<void> positions_with_offset(uint32_t offset, std::vector<uint32_t>& output);
  Result<void> positions(std::vector<uint32_t>& output) { return positions_with_offset(0, output); }

  const BlockSegmentPostings& block_cursor() const { return block_cursor_; }

 private:
  SegmentPostings(BlockSegmentPostings block_cursor, std::optional<PositionReader> position_reader)
      : block_cursor_(std::move(block_cursor)), position_reader_(std::move(position_reader)) {}

  BlockSegmentPostings block_cursor_;
  size_t cur_ = 0;
  std::optional<PositionReader> position_reader_;
};

}  // namespace lumidex
