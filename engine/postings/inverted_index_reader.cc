/*
 * Turns a term's stored ranges into readable lists. Opening a field cuts the token count off the
 * front of its postings section and keeps the rest as the body, so postings ranges count from the
 * end of that count. Lookups by term go through the dictionary first and then share the paths that
 * start from a TermInfo. Both kinds of list fetch their bytes through one bounds check, and no
 * list bytes are read until a term is opened.
 */
#include "engine/postings/inverted_index_reader.h"

#include <fmt/core.h>

#include "engine/common/binary_serializable.h"
#include "engine/common/try.h"

namespace lumidex {

Result<InvertedIndexReader> InvertedIndexReader::open(TermDictionary termdict, const FileSlice& postings_section,
                                                      FileSlice positions_section, IndexRecordOption record_option) {
  // Checked before the split, which needs 8 bytes to cut off. A section of exactly 8 bytes passes
  // and leaves an empty body.
  if (postings_section.len() < 8) return std::unexpected(IoError::fill_buffer());
  auto [header, body] = postings_section.split(8);
  auto header_bytes = LUMIDEX_TRY(header.read_bytes());
  auto cursor = header_bytes.as_slice();
  InvertedIndexReader reader(std::move(termdict));
  reader.total_num_tokens_ = LUMIDEX_TRY(binary::get_le<uint64_t>(cursor));
  reader.postings_body_ = std::move(body);
  reader.positions_section_ = std::move(positions_section);
  reader.record_option_ = record_option;
  return reader;
}

InvertedIndexReader InvertedIndexReader::empty(IndexRecordOption record_option) {
  InvertedIndexReader reader(TermDictionary::empty());
  reader.record_option_ = record_option;
  return reader;
}

// Three outcomes: an error when reading fails, nullopt when the dictionary lacks the term,
// otherwise the opened list.
Result<std::optional<SegmentPostings>> InvertedIndexReader::read_postings(std::span<const uint8_t> term,
                                                                          IndexRecordOption requested_option) const {
  std::optional<TermInfo> term_info = LUMIDEX_TRY(get_term_info(term));
  if (!term_info) return std::nullopt;
  return LUMIDEX_TRY(read_postings_from_terminfo(*term_info, requested_option));
}

Result<std::optional<BlockSegmentPostings>> InvertedIndexReader::read_block_postings(
    std::span<const uint8_t> term, IndexRecordOption requested_option) const {
  std::optional<TermInfo> term_info = LUMIDEX_TRY(get_term_info(term));
  if (!term_info) return std::nullopt;
  return LUMIDEX_TRY(open_block_postings(*term_info, requested_option));
}

Result<OwnedBytes> InvertedIndexReader::read_range(const FileSlice& slice, ByteRange range) {
  // An empty range passes, even at the very end: with 100 bytes, {100, 100} is accepted while {90,
  // 110} is reported as corruption.
  if (range.start > range.end || range.end > slice.len()) {
    return std::unexpected(DataCorruption::comment_only(
        fmt::format("end of requested range exceeds the fileslice length ({} > {})", range.end, slice.len())));
  }
  return LUMIDEX_TRY(slice.read_bytes_slice(range));
}

// Both options are passed on: record_option_ says how the bytes were written, requested_option
// what the caller wants from them.
Result<BlockSegmentPostings> InvertedIndexReader::open_block_postings(const TermInfo& term_info,
                                                                      IndexRecordOption requested_option) const {
  auto bytes = LUMIDEX_TRY(read_range(postings_body_, term_info.postings_range));
  return BlockSegmentPostings::open(term_info.doc_freq, std::move(bytes), record_option_, requested_option);
}

Result<void> InvertedIndexReader::reset_block_postings(const TermInfo& term_info, IndexRecordOption requested_option,
                                                       BlockSegmentPostings& postings) const {
  // The bytes are fetched before `postings` is touched, so a bad range leaves the caller's list
  // unchanged.
  auto bytes = LUMIDEX_TRY(read_range(postings_body_, term_info.postings_range));
  return postings.reset(term_info.doc_freq, std::move(bytes), record_option_, requested_option);
}

Result<SegmentPostings> InvertedIndexReader::read_postings_from_terminfo(const TermInfo& term_info,
                                                                         IndexRecordOption requested_option) const {
  IndexRecordOption option = downgrade(record_option_, requested_option);
  auto block_postings = LUMIDEX_TRY(open_block_postings(term_info, option));
  std::optional<PositionReader> position_reader;
  // Tested on the downgraded option, so the positions section is neither read nor range-checked
  // when positions were not recorded or not asked for.
  if (has_positions(option)) {
    auto bytes = LUMIDEX_TRY(read_range(positions_section_, term_info.positions_range));
    position_reader = LUMIDEX_TRY(PositionReader::open(std::move(bytes)));
  }
  return SegmentPostings::from_block_postings(std::move(block_postings), std::move(position_reader));
}

}  // namespace lumidex
