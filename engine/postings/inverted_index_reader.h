// InvertedIndexReader: the term dictionary, postings and positions of one
// field of a segment.
//
// Opens a term's lists from its TermInfo. The ranges come from the term
// dictionary file and are checked against the sections: a range past its
// section is reported as corrupted data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "engine/common/error.h"
#include "engine/common/file_slice.h"
#include "engine/postings/block_segment_postings.h"
#include "engine/postings/segment_postings.h"
#include "engine/schema/index_record_option.h"
#include "engine/termdict/term_dictionary.h"
#include "engine/termdict/term_info.h"

namespace lumidex {

class InvertedIndexReader {
 public:
  // `termdict` is the field's opened `.term` section; `postings_section` is
  // the field's `.idx` section (8-byte token count, then the body); shorter
  // than 8 bytes fails with "failed to fill whole buffer".
  static Result<InvertedIndexReader> open(TermDictionary termdict, const FileSlice& postings_section,
                                          FileSlice positions_section, IndexRecordOption record_option);
  // A field without terms in the segment: no terms, no postings, 0 tokens.
  static InvertedIndexReader empty(IndexRecordOption record_option);

  const TermDictionary& terms() const { return termdict_; }
  uint64_t total_num_tokens() const { return total_num_tokens_; }
  IndexRecordOption record_option() const { return record_option_; }

  // The term's TermInfo; absent when the field does not have the term.
  Result<std::optional<TermInfo>> get_term_info(std::span<const uint8_t> term) const { return termdict_.get(term); }
  // The term's postings (see read_postings_from_terminfo); absent when the
  // field does not have the term.
  Result<std::optional<SegmentPostings>> read_postings(std::span<const uint8_t> term,
                                                       IndexRecordOption requested_option) const;
  Result<std::optional<BlockSegmentPostings>> read_block_postings(std::span<const uint8_t> term,
                                                                  IndexRecordOption requested_option) const;

  Result<BlockSegmentPostings> open_block_postings(const TermInfo& term_info, IndexRecordOption requested_option) const;
  // `open_block_postings` into `postings`, reusing its buffers (see
  // BlockSegmentPostings::reset); left as it was on an error.
  Result<void> reset_block_postings(const TermInfo& term_info, IndexRecordOption requested_option,
                                    BlockSegmentPostings& postings) const;
  // With positions when both recorded and requested.
  Result<SegmentPostings> read_postings_from_terminfo(const TermInfo& term_info,
                                                      IndexRecordOption requested_option) const;
  // The field's postings body (after the token count) and positions
  // section, for walks over every term (TermListDecoder).
  const FileSlice& postings_body() const { return postings_body_; }
  const FileSlice& positions_section() const { return positions_section_; }

 private:
  explicit InvertedIndexReader(TermDictionary termdict) : termdict_(std::move(termdict)) {}
  static Result<OwnedBytes> read_range(const FileSlice& slice, ByteRange range);

  TermDictionary termdict_;
  FileSlice postings_body_;
  FileSlice positions_section_;
  IndexRecordOption record_option_ = IndexRecordOption::Basic;
  uint64_t total_num_tokens_ = 0;
};

}  // namespace lumidex
