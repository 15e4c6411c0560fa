/*
 * Decodes the postings and positions of one field's terms from two byte sections loaded up front.
 * Each call checks the term's byte range against its section, then walks a cursor through it:
 * packed blocks of 128 values first, then a tail of VInts. The position count returned by
 * read_postings sizes the later calls, which either unpack the positions or verify their layout
 * and hand back the encoded bytes. Only read_postings changes the decoder, because it reuses one
 * block reader for long lists.
 */
#include "engine/postings/term_list_decoder.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>

#include "engine/common/try.h"
#include "engine/common/vint.h"
#include "engine/postings/postings_constants.h"

namespace lumidex {
namespace {

LumidexError corrupted(std::string comment) { return DataCorruption::comment_only(std::move(comment)); }

// The range of a term within its section; as InvertedIndexReader refuses it.
Result<std::span<const uint8_t>> term_bytes(const OwnedBytes& section, const ByteRange& range) {
  // Both comparisons are needed: start <= end keeps the length subtraction from wrapping, and end
  // <= len then bounds start too. An empty range passes.
  if (range.start > range.end || range.end > section.len()) {
    return std::unexpected(corrupted(
        fmt::format("end of requested range exceeds the fileslice length ({} > {})", range.end, section.len())));
  }
  return section.as_slice().subspan(range.start, range.end - range.start);
}

}  // namespace

Result<TermListDecoder> TermListDecoder::open(const FileSlice& postings_body, const FileSlice& positions_section,
                                              IndexRecordOption record_option) {
  OwnedBytes postings = LUMIDEX_TRY(postings_body.read_bytes());
  OwnedBytes positions = LUMIDEX_TRY(positions_section.read_bytes());
  return TermListDecoder(std::move(postings), std::move(positions), record_option);
}

Result<uint64_t> TermListDecoder::read_postings(const TermInfo& term_info, std::vector<DocId>& docs,
                                                std::vector<uint32_t>& term_freqs) {
  const uint32_t doc_freq = term_info.doc_freq;
  const bool with_freqs = has_freq(record_option_);
  uint64_t num_positions = 0;
  // From 128 documents on, a list has at least one full block and so skip data; a shorter one is a
  // bare tail and needs no block reader.
  if (doc_freq >= POSTINGS_BLOCK_LEN) {
    // Skip data and packed blocks: the block reader checks and decodes them.
    LUMIDEX_TRY_VOID(term_bytes(postings_, term_info.postings_range));
    const ByteRange& range = term_info.postings_range;
    LUMIDEX_TRY_VOID(
        block_postings_.reset(doc_freq, postings_.slice(range.start, range.end), record_option_, record_option_));
    for (; block_postings_.block_len() > 0; block_postings_.advance()) {
      std::span<const DocId> block_docs = block_postings_.docs();
      std::span<const uint32_t> block_freqs = block_postings_.freqs();
      docs.insert(docs.end(), block_docs.begin(), block_docs.end());
      term_freqs.insert(term_freqs.end(), block_freqs.begin(), block_freqs.end());
      for (uint32_t term_freq : block_freqs) num_positions += term_freq;
    }
    return has_positions(record_option_) ? num_positions : 0;
  }
  // Only a tail: doc_freq doc deltas, then as many frequencies.
  std::span<const uint8_t> cursor = LUMIDEX_TRY(term_bytes(postings_, term_info.postings_range));
  const size_t first = docs.size();
  // Undoes a partial append so a failed term leaves no documents behind. Both vectors return to
  // the length docs had on entry, so callers must pass them in with equal lengths.
  auto cut_short = [&] {
    docs.resize(first);
    term_freqs.resize(first);
    return std::unexpected(corrupted("postings tail cut short"));
  };
  DocId doc = 0;
  for (uint32_t i = 0; i < doc_freq; ++i) {
    auto delta = read_u32_vint(cursor);
    if (!delta) return cut_short();
    // Deltas add up from 0, so the first is the document itself: 3, 4, 1 gives documents 3, 7, 8.
    doc += *delta;
    docs.push_back(doc);
  }
  if (!with_freqs) {
    term_freqs.insert(term_freqs.end(), doc_freq, 1);
    return 0;
  }
  // The frequencies start where the last delta ended, so the cursor carries over from the loop
  // above and the two loops cannot be swapped.
  for (uint32_t i = 0; i < doc_freq; ++i) {
    auto term_freq = read_u32_vint(cursor);
    if (!term_freq) return cut_short();
    term_freqs.push_back(*term_freq);
    num_positions += *term_freq;
  }
  return has_positions(record_option_) ? num_positions : 0;
}

Result<void> TermListDecoder::read_positions(const TermInfo& term_info, std::span<uint32_t> output) const {
  // Asking for nothing succeeds even for a field without positions, so this test comes before the
  // one below.
  if (output.empty()) return {};
  if (!has_positions(record_option_)) {
    return std::unexpected(corrupted("a posting's positions do not match its term frequency"));
  }
  std::span<const uint8_t> cursor = LUMIDEX_TRY(term_bytes(positions_, term_info.positions_range));
  const uint64_t num_blocks = LUMIDEX_TRY(VInt::deserialize(cursor));
  // Each block has one width byte, so the count cannot exceed the bytes left. This also keeps the
  // split into widths and data within bounds.
  if (num_blocks > cursor.size()) return std::unexpected(corrupted("position block count beyond the term's data"));
  std::span<const uint8_t> widths = cursor.first(num_blocks);
  std::span<const uint8_t> data = cursor.subspan(num_blocks);
  // All widths are summed and compared with the data before anything is unpacked, so the
  // decompress calls below stay inside the term's range.
  uint64_t packed_len = 0;
  for (uint8_t width : widths) {
    if (width > 32) return std::unexpected(corrupted("position block width above 32"));
    packed_len += BitPacker4x::compressed_block_size(width);
  }
  if (packed_len > data.size()) return std::unexpected(corrupted("position blocks longer than the term's data"));

  std::array<uint32_t, POSTINGS_BLOCK_LEN> block;
  for (uint8_t width : widths) {
    // A request may end exactly on a block boundary, such as 128 values out of a stream with two
    // packed blocks.
    if (output.empty()) return {};
    if (output.size() >= POSTINGS_BLOCK_LEN) {
      data = data.subspan(packer_.decompress(data, output.first<POSTINGS_BLOCK_LEN>(), width));
      output = output.subspan(POSTINGS_BLOCK_LEN);
      continue;
    }
    // Unpacking yields a whole block, so a shorter remainder goes through a scratch array. For 300
    // values, two blocks land directly in the output and the last 44 are copied from here if a
    // third packed block exists, otherwise from the tail.
    packer_.decompress(data, block, width);
    std::copy_n(block.begin(), output.size(), output.begin());
    return {};
  }
  if (output.empty()) return {};
  // The tail: the stream's last values, at most a block of them.
  size_t loaded = 0;
  // Loads the whole tail, up to 128 values, even when fewer are wanted, so a value cut short after
  // the requested ones is still refused.
  while (loaded < POSTINGS_BLOCK_LEN && !data.empty()) {
    auto value = read_u32_vint(data);
    if (!value) return std::unexpected(corrupted("position data ends inside a value"));
    block[loaded++] = *value;
  }
  if (output.size() > loaded) return std::unexpected(corrupted("position offset beyond the term's positions"));
  std::copy_n(block.begin(), output.size(), output.begin());
  return {};
}

// Walks the layout without unpacking it. For 300 positions it expects a block count of 2, two
// width bytes, the two packed blocks, then 44 VInts ending exactly at the end of the range.
Result<std::span<const uint8_t>> TermListDecoder::encoded_positions(const TermInfo& term_info,
                                                                    uint64_t num_positions) const {
  if (!has_positions(record_option_)) {
    return std::unexpected(corrupted("a posting's positions do not match its term frequency"));
  }
  const std::span<const uint8_t> encoded = LUMIDEX_TRY(term_bytes(positions_, term_info.positions_range));
  std::span<const uint8_t> cursor = encoded;
  const uint64_t num_blocks = LUMIDEX_TRY(VInt::deserialize(cursor));
  if (num_blocks != num_positions / POSTINGS_BLOCK_LEN || num_blocks > cursor.size()) {
    return std::unexpected(corrupted("a posting's positions do not match its term frequency"));
  }
  uint64_t packed_len = 0;
  for (uint8_t width : cursor.first(num_blocks)) {
    if (width > 32) return std::unexpected(corrupted("position block width above 32"));
    packed_len += BitPacker4x::compressed_block_size(width);
  }
  cursor = cursor.subspan(num_blocks);
  if (packed_len > cursor.size()) return std::unexpected(corrupted("position blocks longer than the term's data"));
  cursor = cursor.subspan(packed_len);
  // The decoded values are dropped; reading them is how the end of each VInt is found.
  for (uint64_t tail = num_positions % POSTINGS_BLOCK_LEN; tail > 0; --tail) {
    if (!read_u32_vint(cursor)) return std::unexpected(corrupted("position data ends inside a value"));
  }
  // Leftover bytes mean more data than num_positions accounts for. read_positions accepts that,
  // since it may be asked for just a prefix.
  if (!cursor.empty()) return std::unexpected(corrupted("a posting's positions do not match its term frequency"));
  // The span begins at the block count, not at the advanced cursor, and borrows from positions_,
  // so it must not outlive those bytes.
  return encoded;
}

}  // namespace lumidex
