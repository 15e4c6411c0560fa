// TermListDecoder: whole postings lists and position streams of one field,
// decoded straight into flat arrays, for a walk that takes every document of
// every term in turn (merging).
//
// The field's postings body and positions section are read once; a term is
// then a pair of byte ranges, with no reader object, buffer or shared byte
// handle per term. The lists are those of postings_serializer.h and
// position_serializer.h and are distrusted exactly as BlockSegmentPostings
// and PositionReader distrust them: the same damaged bytes are refused, and
// what they accept decodes to the same values (a list with full blocks is
// read through one reused BlockSegmentPostings).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/common/doc_id.h"
#include "engine/common/error.h"
#include "engine/common/file_slice.h"
#include "engine/common/owned_bytes.h"
#include "engine/postings/bitpacker.h"
#include "engine/postings/block_segment_postings.h"
#include "engine/schema/index_record_option.h"
#include "engine/termdict/term_info.h"

namespace lumidex {

class TermListDecoder {
 public:
  // Over a field's postings body (after the 8-byte token count) and its
  // positions section, written with `record_option`.
  static Result<TermListDecoder> open(const FileSlice& postings_body, const FileSlice& positions_section,
                                      IndexRecordOption record_option);

  // Appends the term's documents, as stored, to `docs` and their term
  // frequencies to `term_freqs` (1 each when the field records none).
  // Returns the length of the term's position stream, the sum of those
  // frequencies, or 0 when the field records no positions.
  Result<uint64_t> read_postings(const TermInfo& term_info, std::vector<DocId>& docs,
                                 std::vector<uint32_t>& term_freqs);
  // The first `output.size()` values of the term's position stream (the
  // deltas of all its documents, in doc order). Fewer stored values, or a
  // field without positions, is corrupted data.
  Result<void> read_positions(const TermInfo& term_info, std::span<uint32_t> output) const;
  // The term's position stream as stored, when it holds exactly
  // `num_positions` values laid out as the position serializer lays them
  // out: the block count is num_positions / 128, every width at most 32,
  // and after the packed blocks exactly the remaining values as VInts, to
  // the end of the term's range. The blocks are not unpacked (any bits are
  // values). Anything else is corrupted data.
  Result<std::span<const uint8_t>> encoded_positions(const TermInfo& term_info, uint64_t num_positions) const;

 private:
  TermListDecoder(OwnedBytes postings, OwnedBytes positions, IndexRecordOption record_option)
      : postings_(std::move(postings)), positions_(std::move(positions)), record_option_(record_option) {}

  OwnedBytes postings_;
  OwnedBytes positions_;
  IndexRecordOption record_option_;
  BitPacker4x packer_;
  BlockSegmentPostings block_postings_ = BlockSegmentPostings::empty();
};

}  // namespace lumidex
