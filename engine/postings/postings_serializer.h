// PostingsSerializer: writes the postings body of one field's `.idx` section.
//
// `.idx` section of a field: u64 LE total number of tokens of the field, then
// the postings body (written here): the lists of all terms, in term order,
// back to back. One term's list, n = doc_freq, f = n div 128, r = n mod 128:
//   VInt skip length    n >= 128
//   skip data           n >= 128: f entries (skip.h)
//   full blocks         n >= 128: doc block (sorted bit-packing of the 128 docs
//                       from the previous block's last doc, 16 * b_doc bytes),
//                       then with frequencies the frequency block (plain,
//                       16 * b_tf bytes)
//   tail                r > 0: r doc deltas as VInts, then with frequencies r
//                       term frequencies as VInts
// Doc deltas run across the whole list, the first from 0. A list is kept in
// memory until its term closes so the skip data can precede the blocks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/common/io_error.h"
#include "engine/common/writer.h"
#include "engine/fieldnorm/fieldnorm_reader.h"
#include "engine/postings/bitpacker.h"
#include "engine/postings/index_record_option.h"
#include "engine/postings/postings_constants.h"
#include "engine/postings/skip.h"

namespace lumidex {

class PostingsSerializer {
 public:
  // `output` is the field's `.idx` section, right after its 8-byte header.
  PostingsSerializer(Write& output, float average_fieldnorm, IndexRecordOption mode,
                     std::optional<FieldNormReader> fieldnorm_reader);

  void new_term(uint32_t term_doc_freq);
  void write_doc(DocId doc, uint32_t term_freq);
  // Writes the term's list out.
  IoResult<void> close_term(uint32_t doc_freq);
  IoResult<void> close() { return output_.flush(); }
  // Bytes of the postings body written so far.
  uint64_t written_bytes() const { return written_bytes_; }

 private:
  void write_block();

  Write& output_;
  uint64_t written_bytes_ = 0;
  IndexRecordOption mode_;
  BitPacker4x packer_;
  std::array<uint32_t, POSTINGS_BLOCK_LEN> docs_{};
  std::array<uint32_t, POSTINGS_BLOCK_LEN> freqs_{};
  size_t block_len_ = 0;
  DocId last_doc_in_block_ = 0;  // the sorted-packing offset
  std::vector<uint8_t> postings_write_;
  SkipSerializer skip_write_;
  std::optional<FieldNormReader> fieldnorm_reader_;
  float average_fieldnorm_;
  bool score_data_ = false;  // block-max pairs are computed for the current term
};

}  // namespace lumidex
