/*
 * Writes each term as a key, its postings and optionally its positions, then ties them together
 * with a TermInfo. The start offsets are taken when a term opens and the end offsets once its data
 * has been closed, and only then does the dictionary receive the value for the key it was given at
 * the start. Terms can arrive document by document or whole, with the same bookkeeping behind
 * both. The outer serializer owns the three composite files and prepares a section in each for
 * every field, so a field must be closed before the next one starts.
 */
#include "engine/postings/inverted_index_serializer.h"

#include "engine/common/assert.h"
#include "engine/common/binary_serializable.h"
#include "engine/common/try.h"

namespace lumidex {

FieldSerializer::FieldSerializer(TermDictionaryBuilder term_dictionary_builder, Write& postings_write,
                                 Write* positions_write, IndexRecordOption record_option, float average_fieldnorm,
                                 std::optional<FieldNormReader> fieldnorm_reader)
    : term_dictionary_builder_(std::move(term_dictionary_builder)),
      postings_serializer_(std::make_unique<PostingsSerializer>(postings_write, average_fieldnorm, record_option,
                                                                std::move(fieldnorm_reader))) {
  // A null positions_serializer_ is how the other methods know that the field has no positions, so
  // it is set here and not changed later.
  if (positions_write) positions_serializer_ = std::make_unique<PositionSerializer>(*positions_write);
}

Result<uint64_t> FieldSerializer::new_term(std::span<const uint8_t> term, uint32_t term_doc_freq) {
  LUMIDEX_ASSERT(!term_open_, "Called new_term, while the previous term was not closed.");
  term_open_ = true;
  postings_serializer_->new_term(term_doc_freq);
  uint64_t postings_start = postings_serializer_->written_bytes();
  uint64_t positions_start = positions_serializer_ ? positions_serializer_->written_bytes() : 0;
  // Both ranges start out empty, with end equal to start. close_term moves the ends; without
  // positions that range stays {0, 0}.
  current_term_info_ = TermInfo{0, {postings_start, postings_start}, {positions_start, positions_start}};
  LUMIDEX_TRY_VOID(term_dictionary_builder_.insert_key(term));
  // Counts from 0 and advances only after the dictionary has accepted the key, so a refused term
  // uses up no ordinal.
  return num_terms_++;
}

void FieldSerializer::write_doc(DocId doc, uint32_t term_freq, std::span<const uint32_t> position_deltas) {
  LUMIDEX_ASSERT(term_open_, "Called write_doc, while no term was open.");
  // The TermInfo gets the number of documents actually written, not the term_doc_freq announced to
  // new_term.
  ++current_term_info_.doc_freq;
  postings_serializer_->write_doc(doc, term_freq);
  if (positions_serializer_) {
    // Checked only when positions are recorded; for other fields the deltas are ignored and may be
    // empty.
    LUMIDEX_ASSERT(position_deltas.size() == term_freq,
                   "assertion failed: position_deltas.len() == term_freq as usize");
    positions_serializer_->write_positions_delta(position_deltas);
  }
}

Result<void> FieldSerializer::close_term() {
  // Lets close() call this unconditionally, whether or not the caller closed the last term.
  if (!term_open_) return {};
  LUMIDEX_TRY_VOID(postings_serializer_->close_term(current_term_info_.doc_freq));
  // Read after the postings writer has closed the term, so that whatever it writes on closing
  // falls inside the range.
  current_term_info_.postings_range.end = postings_serializer_->written_bytes();
  if (positions_serializer_) {
    LUMIDEX_TRY_VOID(positions_serializer_->close_term());
    current_term_info_.positions_range.end = positions_serializer_->written_bytes();
  }
  // Completes the key inserted by new_term. Each key must get its value before the next key goes
  // in, which the term_open_ assertion in new_term enforces.
  term_dictionary_builder_.insert_value(current_term_info_);
  term_open_ = false;
  return {};
}

Result<void> FieldSerializer::write_term(std::span<const uint8_t> term, std::span<const DocId> docs,
                                         std::span<const uint32_t> term_freqs,
                                         std::span<const uint32_t> position_deltas) {
  LUMIDEX_ASSERT(docs.size() == term_freqs.size(), "assertion failed: docs.len() == term_freqs.len()");
  LUMIDEX_TRY_VOID(new_term(term, static_cast<uint32_t>(docs.size())));
  // Summed in 64 bits, as many 32-bit frequencies can exceed 32 bits together. Frequencies {2, 1,
  // 3} call for 6 deltas.
  uint64_t num_positions = 0;
  for (size_t i = 0; i < docs.size(); ++i) {
    postings_serializer_->write_doc(docs[i], term_freqs[i]);
    num_positions += term_freqs[i];
  }
  // The loop calls the postings writer directly and skips write_doc's count, so the document count
  // is added here in one go.
  current_term_info_.doc_freq += static_cast<uint32_t>(docs.size());
  if (positions_serializer_) {
    // Blocks of the stream do not depend on where one document's deltas end.
    LUMIDEX_ASSERT(position_deltas.size() == num_positions,
                   "assertion failed: position_deltas.len() == term_freqs.sum()");
    positions_serializer_->write_positions_delta(position_deltas);
  }
  return close_term();
}

// Repeats the steps of close_term instead of calling it: the positions arrive already encoded and
// go through write_encoded_term, which takes the place of both the delta writes and the positions
// writer's close_term.
Result<void> FieldSerializer::write_term_with_encoded_positions(std::span<const uint8_t> term,
                                                                std::span<const DocId> docs,
                                                                std::span<const uint32_t> term_freqs,
                                                                std::span<const uint8_t> encoded_positions) {
  LUMIDEX_ASSERT(docs.size() == term_freqs.size(), "assertion failed: docs.len() == term_freqs.len()");
  LUMIDEX_ASSERT(positions_serializer_ != nullptr, "assertion failed: the field records positions");
  LUMIDEX_TRY_VOID(new_term(term, static_cast<uint32_t>(docs.size())));
  for (size_t i = 0; i < docs.size(); ++i) postings_serializer_->write_doc(docs[i], term_freqs[i]);
  current_term_info_.doc_freq += static_cast<uint32_t>(docs.size());
  LUMIDEX_TRY_VOID(postings_serializer_->close_term(current_term_info_.doc_freq));
  current_term_info_.postings_range.end = postings_serializer_->written_bytes();
  LUMIDEX_TRY_VOID(positions_serializer_->write_encoded_term(encoded_positions));
  current_term_info_.positions_range.end = positions_serializer_->written_bytes();
  term_dictionary_builder_.insert_value(current_term_info_);
  term_open_ = false;
  return {};
}

// The open term goes first because closing it still writes to all three outputs. The dictionary is
// finished last, when no further value can arrive.
Result<void> FieldSerializer::close() {
  LUMIDEX_TRY_VOID(close_term());
  if (positions_serializer_) LUMIDEX_TRY_VOID(positions_serializer_->close());
  LUMIDEX_TRY_VOID(postings_serializer_->close());
  return term_dictionary_builder_.finish();
}

InvertedIndexSerializer::InvertedIndexSerializer(Schema schema, WritePtr terms_write, WritePtr postings_write,
                                                 WritePtr positions_write)
    : terms_write_(std::make_unique<CompositeWrite>(std::move(terms_write))),
      postings_write_(std::make_unique<CompositeWrite>(std::move(postings_write))),
      positions_write_(std::make_unique<CompositeWrite>(std::move(positions_write))),
      schema_(std::move(schema)) {}

Result<FieldSerializer> InvertedIndexSerializer::new_field(Field field, uint64_t total_num_tokens,
                                                           std::optional<FieldNormReader> fieldnorm_reader) {
  std::optional<IndexRecordOption> indexed = schema_.get_field_entry(field).field_type().get_index_record_option();
  LUMIDEX_ASSERT(indexed.has_value(), "Called new_field for a field that is not indexed.");
  const IndexRecordOption record_option = *indexed;
  // All three sections are opened even for a field without positions, which keeps the files'
  // sections in the same order; such a field's positions section gets no data.
  Write& term_section = terms_write_->for_field(field);
  Write& postings_section = postings_write_->for_field(field);
  Write& positions_section = positions_write_->for_field(field);
  std::vector<uint8_t> header;
  binary::put_le<uint64_t>(header, total_num_tokens);
  // Written straight to the section, ahead of the postings writer, so the header is not part of
  // the offsets in a TermInfo. InvertedIndexReader::open relies on this when it cuts off the same
  // 8 bytes.
  LUMIDEX_TRY_VOID(postings_section.write_all(header));
  float average_fieldnorm = 0;
  // The document count is tested to avoid dividing by zero. For example, 600 tokens over 300
  // documents give an average of 2.0.
  if (fieldnorm_reader && fieldnorm_reader->num_docs() > 0) {
    average_fieldnorm = static_cast<float>(total_num_tokens) / static_cast<float>(fieldnorm_reader->num_docs());
  }
  auto term_dictionary_builder = LUMIDEX_TRY(TermDictionaryBuilder::create(term_section));
  // The returned serializer writes into sections held by this object's composite files, so it must
  // be closed before close() is called here and must not outlive this object.
  return FieldSerializer(std::move(term_dictionary_builder), postings_section,
                         has_positions(record_option) ? &positions_section : nullptr, record_option, average_fieldnorm,
                         std::move(fieldnorm_reader));
}

// Stops at the first failure, in which case the files after it are not closed by this call.
Result<void> InvertedIndexSerializer::close() {
  LUMIDEX_TRY_VOID(terms_write_->close());
  LUMIDEX_TRY_VOID(postings_write_->close());
  return positions_write_->close();
}

}  // namespace lumidex
