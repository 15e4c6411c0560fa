/*
 * Packs term infos into blocks of 256 and finds them again by ordinal. The writer collects a
 * block, then appends a record to the metadata and bit-packed differences from the block's first
 * entry to the data; serialize() writes header, metadata and data in that order. The reader checks
 * at open only that the records fit, and checks a block's widths and packed extent when an entry
 * is read. Both sides must agree on the field order in a packed entry: postings start, positions
 * start, doc_freq.
 */
#include "engine/termdict/term_info_store.h"

#include <fmt/core.h>

#include <algorithm>

#include "engine/common/binary_serializable.h"

namespace lumidex {

namespace {

LumidexError corrupted(std::string comment) { return DataCorruption::comment_only(std::move(comment)); }
// Also reported when packed data, not just a record, lies outside the store.
LumidexError bad_block_meta() { return corrupted("Failed to deserialize terminfoblockmeta"); }

}  // namespace

void TermInfoStoreWriter::write_term_info(const TermInfo& info) {
  term_infos_.push_back(info);
  ++num_terms_;
  if (term_infos_.size() >= BLOCK_LEN) flush_block();
}

void TermInfoStoreWriter::flush_block() {
  // Happens when serialize() follows an exactly full block, which is already packed; going on
  // would read the front of an empty vector.
  if (term_infos_.empty()) return;
  const TermInfo& first = term_infos_.front();
  const TermInfo& last = term_infos_.back();
  uint64_t ref_postings = first.postings_range.start;
  uint64_t ref_positions = first.positions_range.start;
  uint32_t max_doc_freq = 0;
  // Starts at 1 because the first entry's doc_freq is kept whole in the record. A block of one
  // term gets width 0.
  for (size_t i = 1; i < term_infos_.size(); ++i) max_doc_freq = std::max(max_doc_freq, term_infos_[i].doc_freq);
  uint8_t d = termdict::compute_num_bits(max_doc_freq);
  // The last end has to be the largest offset in the block, so ranges must not go backwards from
  // one ordinal to the next; otherwise a difference could exceed this width.
  uint8_t p = termdict::compute_num_bits(last.postings_range.end - ref_postings);
  uint8_t q = termdict::compute_num_bits(last.positions_range.end - ref_positions);

  // Must be taken before this block's bits are packed, as it is where they will start.
  binary::put_le<uint64_t>(block_meta_bytes_, data_.size());
  BinarySerializable<TermInfo>::serialize(first, block_meta_bytes_);
  block_meta_bytes_.push_back(d);
  block_meta_bytes_.push_back(p);
  block_meta_bytes_.push_back(q);

  // An entry's end is not stored: it is read from the next entry's start. For postings 0..3,
  // 3..10, 10..12 the width is 4 and the values are 3, 10 and the closing 12, so the second entry
  // reads back as 3..10. This needs ranges without gaps.
  for (size_t i = 1; i < term_infos_.size(); ++i) {
    const TermInfo& t = term_infos_[i];
    packer_.write(t.postings_range.start - ref_postings, p, data_);
    packer_.write(t.positions_range.start - ref_positions, q, data_);
    packer_.write(t.doc_freq, d, data_);
  }
  // The closing values stand where a further entry would have its starts, so the last entry finds
  // its ends like the others.
  packer_.write(last.postings_range.end - ref_postings, p, data_);
  packer_.write(last.positions_range.end - ref_positions, q, data_);
  // Fills up the last byte, so the next block starts at a whole-byte offset.
  packer_.flush(data_);
  term_infos_.clear();
}

IoResult<uint64_t> TermInfoStoreWriter::serialize(Write& out) {
  // The header needs the final metadata length, and the term count already includes the terms
  // still waiting in the partial block.
  flush_block();
  std::vector<uint8_t> header;
  binary::put_le<uint64_t>(header, block_meta_bytes_.size());
  binary::put_le<uint64_t>(header, num_terms_);
  LUMIDEX_TRY_VOID(out.write_all(header));
  LUMIDEX_TRY_VOID(out.write_all(block_meta_bytes_));
  LUMIDEX_TRY_VOID(out.write_all(data_));
  return header.size() + block_meta_bytes_.size() + data_.size();
}

Result<TermInfoStore> TermInfoStore::open(OwnedBytes bytes) {
  std::span<const uint8_t> in = bytes.as_slice();
  uint64_t meta_len = LUMIDEX_TRY(binary::get_le<uint64_t>(in));
  uint64_t num_terms = LUMIDEX_TRY(binary::get_le<uint64_t>(in));
  if (meta_len > in.size()) return std::unexpected(bad_block_meta());
  // Rounds up without adding 255 first, which could wrap for a forged count. 300 terms give 1 + 1
  // = 2 blocks, so at least 78 bytes of records.
  uint64_t num_blocks = num_terms / TermInfoStoreWriter::BLOCK_LEN + (num_terms % TermInfoStoreWriter::BLOCK_LEN != 0);
  if (num_blocks > meta_len / TermInfoBlockMeta::SERIALIZED_LEN) return std::unexpected(bad_block_meta());
  TermInfoStore store;
  store.block_meta_ = bytes.slice(16, 16 + meta_len);
  store.data_ = bytes.slice_from(16 + meta_len);
  store.num_terms_ = num_terms;
  return store;
}

Result<TermInfoStore::Block> TermInfoStore::block(uint64_t block) const {
  uint64_t at = block * TermInfoBlockMeta::SERIALIZED_LEN;
  if (at > block_meta_.len() || block_meta_.len() - at < TermInfoBlockMeta::SERIALIZED_LEN) {
    return std::unexpected(bad_block_meta());
  }
  std::span<const uint8_t> in = block_meta_.as_slice().subspan(at, TermInfoBlockMeta::SERIALIZED_LEN);
  Block out;
  out.meta.offset = LUMIDEX_TRY(binary::get_le<uint64_t>(in));
  auto ref = BinarySerializable<TermInfo>::deserialize(in);
  if (!ref) return std::unexpected(bad_block_meta());
  out.meta.ref_term_info = *ref;
  // The reads above moved `in` past the 8-byte offset and the 28-byte TermInfo, leaving the three
  // widths.
  out.meta.doc_freq_nbits = in[0];
  out.meta.postings_offset_nbits = in[1];
  out.meta.positions_offset_nbits = in[2];
  out.number = block;
  return out;
}

// The data of a block whose entries 1 .. `len` - 1 (and the closing
// values) lie inside the store: checked once for all of them, as a forged
// store may put any widths and offsets there.
Result<std::span<const uint8_t>> TermInfoStore::entries_data(const Block& block, uint64_t len) const {
  const TermInfoBlockMeta& meta = block.meta;
  uint8_t d = meta.doc_freq_nbits, p = meta.postings_offset_nbits, q = meta.positions_offset_nbits;
  // The bound also keeps the bit arithmetic below small: with at most 256 entries of 3 * 56 bits
  // nothing can overflow.
  if (d > termdict::MAX_READ_BITS || p > termdict::MAX_READ_BITS || q > termdict::MAX_READ_BITS) {
    return std::unexpected(corrupted(fmt::format("Term info block {} has a bit width above 56", block.number)));
  }
  if (meta.offset > data_.len()) return std::unexpected(bad_block_meta());
  std::span<const uint8_t> data = data_.as_slice().subspan(meta.offset);
  // The furthest bit read is the end of the last entry's closing positions value.
  uint64_t bits_needed = (len - 1) * (uint64_t{d} + p + q) + p + q;
  // With D = 3, P = 4, Q = 0 and `len` = 3 this is 2 * 7 + 4 = 18 bits, so 3 bytes.
  if ((bits_needed + 7) / 8 > data.size()) return std::unexpected(bad_block_meta());
  return data;
}

// Entry `inner` (> 0) of a block whose data `entries_data` accepted.
Result<TermInfo> TermInfoStore::entry(const Block& block, std::span<const uint8_t> data, uint64_t inner) const {
  const TermInfoBlockMeta& meta = block.meta;
  uint8_t d = meta.doc_freq_nbits, p = meta.postings_offset_nbits, q = meta.positions_offset_nbits;
  uint64_t width = uint64_t{d} + p + q;
  // Entry 0 has no packed form, so entry 1 starts at bit 0. With a width of 7, entry 2 starts at
  // bit 7 and takes its ends from bit 14.
  uint64_t entry = (inner - 1) * width;
  uint64_t end_entry = inner * width;
  uint64_t postings_start = meta.ref_term_info.postings_range.start;
  uint64_t positions_start = meta.ref_term_info.positions_range.start;
  uint64_t doc_freq = termdict::read_bits(data, entry + p + q, d);
  TermInfo info;
  bool overflow = false;
  // `overflow` stays set once any sum wraps, so a single test after the four sums is enough.
  auto add = [&overflow](uint64_t base, uint64_t delta) {
    uint64_t sum;
    overflow |= __builtin_add_overflow(base, delta, &sum);
    return sum;
  };
  info.postings_range.start = add(postings_start, termdict::read_bits(data, entry, p));
  info.positions_range.start = add(positions_start, termdict::read_bits(data, entry + p, q));
  info.postings_range.end = add(postings_start, termdict::read_bits(data, end_entry, p));
  info.positions_range.end = add(positions_start, termdict::read_bits(data, end_entry + p, q));
  // A forged doc_freq width can reach 56 bits, and forged starts can descend, which would put an
  // end before its start.
  if (overflow || doc_freq > UINT32_MAX || info.postings_range.end < info.postings_range.start ||
      info.positions_range.end < info.positions_range.start) [[unlikely]] {
    return std::unexpected(corrupted(fmt::format("Term info {} decodes to impossible ranges",
                                                 block.number * TermInfoStoreWriter::BLOCK_LEN + inner)));
  }
  info.doc_freq = static_cast<uint32_t>(doc_freq);
  return info;
}

Result<TermInfo> TermInfoStore::get(uint64_t term_ord) const {
  if (term_ord >= num_terms_) {
    return std::unexpected(
        corrupted(fmt::format("Term ordinal {} beyond the {} terms of the store", term_ord, num_terms_)));
  }
  const Block found = LUMIDEX_TRY(block(term_ord / TermInfoStoreWriter::BLOCK_LEN));
  const uint64_t inner = term_ord % TermInfoStoreWriter::BLOCK_LEN;
  // The record holds a block's first term whole, so it can be answered even if the packed data is
  // unusable.
  if (inner == 0) return found.meta.ref_term_info;
  // Asks for the data up to this entry's end values, not for the whole block.
  std::span<const uint8_t> data = LUMIDEX_TRY(entries_data(found, inner + 1));
  return entry(found, data, inner);
}

Result<void> TermInfoStore::read_block(uint64_t block_number, std::vector<TermInfo>& out) const {
  out.clear();
  // The zero test comes first because num_terms_ - 1 would wrap. With 300 terms the last valid
  // block is 1, holding 300 - 256 = 44 entries.
  if (num_terms_ == 0 || block_number > (num_terms_ - 1) / TermInfoStoreWriter::BLOCK_LEN) {
    return std::unexpected(
        corrupted(fmt::format("Term info block {} beyond the {} terms of the store", block_number, num_terms_)));
  }
  const uint64_t first = block_number * TermInfoStoreWriter::BLOCK_LEN;
  const Block found = LUMIDEX_TRY(block(block_number));
  const uint64_t len = std::min<uint64_t>(TermInfoStoreWriter::BLOCK_LEN, num_terms_ - first);
  out.reserve(len);
  out.push_back(found.meta.ref_term_info);
  if (len == 1) return {};
  std::span<const uint8_t> data = LUMIDEX_TRY(entries_data(found, len));
  // On a failure `out` keeps the entries decoded so far, so callers must look at the result before
  // using it.
  for (uint64_t inner = 1; inner < len; ++inner) out.push_back(LUMIDEX_TRY(entry(found, data, inner)));
  return {};
}

}  // namespace lumidex
