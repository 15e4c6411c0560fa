// InvertedIndexReader: the postings and positions of one field of a segment.
//
// Opens a term's lists from its TermInfo. The ranges come from the term
// dictionary file and are checked against the sections: a range past its
// section is reported as corrupted data.
#pragma once

#include <cstdint>

#include "engine/common/file_slice.h"
#include "engine/core/error.h"
#include "engine/postings/block_segment_postings.h"
#include "engine/postings/index_record_option.h"
#include "engine/postings/segment_postings.h"
#include "engine/postings/term_info.h"

namespace lumidex {

class InvertedIndexReader {
 public:
  // `postings_section` is the field's `.idx` section (8-byte token count, then
  // the body); shorter than 8 bytes fails with "failed to fill whole buffer".
  static Result<InvertedIndexReader> open(const FileSlice& postings_section, FileSlice positions_section,
                                          IndexRecordOption record_option);

  uint64_t total_num_tokens() const { return total_num_tokens_; }
  IndexRecordOption record_option() const { return record_option_; }

  Result<BlockSegmentPostings> open_block_postings(const TermInfo& term_info, IndexRecordOption requested_option) const;
  // With positions when both recorded and requested.
  Result<SegmentPostings> read_postings_from_terminfo(const TermInfo& term_info,
                                                      IndexRecordOption requested_option) const;

 private:
  InvertedIndexReader() = default;
  static Result<OwnedBytes> read_range(const FileSlice& slice, ByteRange range);

  FileSlice postings_body_;
  FileSlice positions_section_;
  IndexRecordOption record_option_ = IndexRecordOption::Basic;
  uint64_t total_num_tokens_ = 0;
};

}  // namespace lumidex
