/*
 * Collects one term's documents in two fixed arrays and turns each full set of 128 into packed
 * bytes plus a skip entry, both held in memory. write_doc triggers write_block by itself;
 * close_term encodes what is left as VInts and is the one place that sends postings to the output.
 * The calls must run new_term, write_doc in rising document order, close_term, because new_term
 * leaves the two byte buffers alone and relies on close_term having emptied them.
 */
#include "engine/postings/postings_serializer.h"

#include "engine/common/try.h"
#include "engine/common/vint.h"
#include "engine/fieldnorm/fieldnorm_table.h"

namespace lumidex {

PostingsSerializer::PostingsSerializer(Write& output, float average_fieldnorm, IndexRecordOption mode,
                                       std::optional<FieldNormReader> fieldnorm_reader)
    : output_(output),
      mode_(mode),
      fieldnorm_reader_(std::move(fieldnorm_reader)),
      average_fieldnorm_(average_fieldnorm) {}

void PostingsSerializer::new_term(uint32_t) {
  block_len_ = 0;
  last_doc_in_block_ = 0;
  score_data_ = has_freq(mode_) && fieldnorm_reader_ && fieldnorm_reader_->num_docs() > 0;
}

void PostingsSerializer::write_doc(DocId doc, uint32_t term_freq) {
  docs_[block_len_] = doc;
  freqs_[block_len_] = term_freq;
  if (++block_len_ == POSTINGS_BLOCK_LEN) write_block();
}

void PostingsSerializer::write_block() {
  size_t at = postings_write_.size();
  uint8_t doc_num_bits = packer_.num_bits_sorted(last_doc_in_block_, docs_);
  postings_write_.resize(at + BitPacker4x::compressed_block_size(doc_num_bits));
  packer_.compress_sorted(last_doc_in_block_, docs_, std::span(postings_write_).subspan(at), doc_num_bits);
  // Moves on only after the packing above, which codes the block against the last document of the
  // block before it.
  last_doc_in_block_ = docs_[POSTINGS_BLOCK_LEN - 1];
  skip_write_.write_doc(last_doc_in_block_, doc_num_bits);
  if (has_freq(mode_)) {
    at = postings_write_.size();
    uint8_t tf_num_bits = packer_.num_bits(freqs_);
    postings_write_.resize(at + BitPacker4x::compressed_block_size(tf_num_bits));
    packer_.compress(freqs_, std::span(postings_write_).subspan(at), tf_num_bits);
    skip_write_.write_term_freq(tf_num_bits);
    if (has_positions(mode_)) {
      uint32_t sum = 0;
      for (uint32_t tf : freqs_) sum += tf;
      skip_write_.write_total_term_freq(sum);
    }
    uint8_t best_id = 0;
    uint32_t best_tf = 0;
    if (score_data_) {
      // The document with the largest tf / (tf + K(norm)); on a tie (or NaN) the later one.
      float best = 0;
      for (size_t i = 0; i < POSTINGS_BLOCK_LEN; ++i) {
        uint8_t id = fieldnorm_reader_->norm_id(docs_[i]);
        float tf = static_cast<float>(freqs_[i]);
        // A document whose norm value equals the average gets k = 1.2 * (0.25 + 0.75) = 1.2, so tf
        // 4 gives 4 / 5.2, about 0.77.
        float k = 1.2f * (0.25f + 0.75f * static_cast<float>(norm_value_of(id)) / average_fieldnorm_);
        float factor = tf / (tf + k);
        if (i == 0 || !(best > factor)) {
          best = factor;
          best_id = id;
          best_tf = freqs_[i];
        }
      }
    }
    skip_write_.write_blockwand_max(best_id, best_tf);
  }
  block_len_ = 0;
}

IoResult<void> PostingsSerializer::close_term(uint32_t doc_freq) {
  if (block_len_ > 0) {
    DocId previous = last_doc_in_block_;
    for (size_t i = 0; i < block_len_; ++i) {
      // The first tail delta continues from the last full block: after documents 0 to 127,
      // document 128 is stored as 1.
      VInt::serialize_into_vec(docs_[i] - previous, postings_write_);
      previous = docs_[i];
    }
    if (has_freq(mode_)) {
      for (size_t i = 0; i < block_len_; ++i) VInt::serialize_into_vec(freqs_[i], postings_write_);
    }
    block_len_ = 0;
  }
  // The caller's count decides whether a skip part is written, so it has to equal the number of
  // write_doc calls for this term.
  if (doc_freq >= POSTINGS_BLOCK_LEN) {
    std::array<uint8_t, VInt::MAX_LEN> buffer;
    auto skip_len = VInt::serialize_into(skip_write_.data().size(), buffer);
    LUMIDEX_TRY_VOID(output_.write_all(skip_len));
    LUMIDEX_TRY_VOID(output_.write_all(skip_write_.data()));
    written_bytes_ += skip_len.size() + skip_write_.data().size();
  }
  LUMIDEX_TRY_VOID(output_.write_all(postings_write_));
  written_bytes_ += postings_write_.size();
  postings_write_.clear();
  skip_write_.clear();
  score_data_ = false;
  return {};
}

}  // namespace lumidex
