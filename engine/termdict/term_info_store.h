// TermInfoStore: term ordinal -> TermInfo, in bit-packed blocks of 256.
//
// Store bytes (little-endian):
//   u64 M            byte length of the block metadata
//   u64              number of terms
//   M bytes          one 39-byte record per block, block b at 39 * b:
//                      u64 offset of the block's packed data in the data area
//                      28  the block's first TermInfo (term_info.h form)
//                      u8 D, u8 P, u8 Q: bit widths of doc_freq, postings
//                      offsets and positions offsets
//   rest             the blocks' packed data, back to back (bitpacking.h)
// Packed data of a block t0..t(n-1): for each of t1..t(n-1) the postings start
// - t0's (P bits), positions start - t0's (Q bits), doc_freq (D bits); then
// t(n-1)'s postings end - t0's postings start (P) and positions end - t0's
// positions start (Q). Widths above 56 are recorded as 64 and never read.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/common/error.h"
#include "engine/common/owned_bytes.h"
#include "engine/common/writer.h"
#include "engine/termdict/bitpacking.h"
#include "engine/termdict/term_info.h"

namespace lumidex {

struct TermInfoBlockMeta {
  static constexpr size_t SERIALIZED_LEN = 39;
  uint64_t offset = 0;
  TermInfo ref_term_info;
  uint8_t doc_freq_nbits = 0;
  uint8_t postings_offset_nbits = 0;
  uint8_t positions_offset_nbits = 0;
};

class TermInfoStoreWriter {
 public:
  static constexpr size_t BLOCK_LEN = 256;

  // Appends the TermInfo of the next ordinal; a full block is packed at once.
  void write_term_info(const TermInfo& info);
  // Writes the store (packing a partial last block first); returns its length.
  IoResult<uint64_t> serialize(Write& out);
  uint64_t num_terms() const { return num_terms_; }

 private:
  void flush_block();

  std::vector<uint8_t> block_meta_bytes_;
  std::vector<uint8_t> data_;
  termdict::BitPacker packer_;
  std::vector<TermInfo> term_infos_;  // the current block
  uint64_t num_terms_ = 0;
};

class TermInfoStore {
 public:
  TermInfoStore() = default;
  // Reads the 16-byte header; the rest stays in place.
  static Result<TermInfoStore> open(OwnedBytes bytes);

  // A record or packed value outside the store is corrupted data.
  Result<TermInfo> get(uint64_t term_ord) const;
  // Every TermInfo of block `block_number` (ordinals BLOCK_LEN * block_number
  // on, up to BLOCK_LEN of them), in ordinal order: one reading of the
  // block's record for a walk through many ordinals. Fails as `get` would
  // for any of them.
  Result<void> read_block(uint64_t block_number, std::vector<TermInfo>& out) const;
  uint64_t num_terms() const { return num_terms_; }

 private:
  struct Block {
    TermInfoBlockMeta meta;
    uint64_t number = 0;
  };
  Result<Block> block(uint64_t block_number) const;
  Result<std::span<const uint8_t>> entries_data(const Block& block, uint64_t len) const;
  Result<TermInfo> entry(const Block& block, std::span<const uint8_t> data, uint64_t inner) const;

  OwnedBytes block_meta_;
  OwnedBytes data_;
  uint64_t num_terms_ = 0;
};

}  // namespace lumidex
