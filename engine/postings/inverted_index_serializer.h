// InvertedIndexSerializer and FieldSerializer: the writer chain of a segment's
// term dictionary (`.term`), postings (`.idx`) and positions (`.pos`).
//
// Each file is a composite file with one section per field that has terms,
// opened in the same order in all three. Call order, strictly:
//   new_field -> { new_term -> write_doc* -> close_term }* -> close
// for each field, then InvertedIndexSerializer::close.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "engine/common/composite_file.h"
#include "engine/common/error.h"
#include "engine/common/field.h"
#include "engine/common/writer.h"
#include "engine/fieldnorm/fieldnorm_reader.h"
#include "engine/postings/position_serializer.h"
#include "engine/postings/postings_constants.h"
#include "engine/postings/postings_serializer.h"
#include "engine/schema/index_record_option.h"
#include "engine/schema/schema.h"
#include "engine/termdict/term_dictionary.h"
#include "engine/termdict/term_info.h"

namespace lumidex {

class FieldSerializer {
 public:
  // Starts a term; returns its ordinal within the field. The dictionary's
  // refusal (a term out of order) is returned. A term still open stops the
  // process ("Called new_term, while the previous term was not closed.").
  Result<uint64_t> new_term(std::span<const uint8_t> term, uint32_t term_doc_freq);
  // One document of the open term, in increasing doc order; with positions,
  // exactly `term_freq` position deltas.
  void write_doc(DocId doc, uint32_t term_freq, std::span<const uint32_t> position_deltas);
  // Writes the term's list and positions and hands its TermInfo to the
  // dictionary. Nothing happens when no term is open.
  Result<void> close_term();
  // A whole term at once, as new_term, write_doc for each of `docs` (with
  // `term_freqs`) and close_term would write it: `position_deltas` is the
  // term's position stream, every document's deltas in doc order. A term
  // still open stops the process, as does a stream whose length is not the
  // sum of the frequencies when the field records positions.
  Result<void> write_term(std::span<const uint8_t> term, std::span<const DocId> docs,
                          std::span<const uint32_t> term_freqs, std::span<const uint32_t> position_deltas);
  // As write_term, with the position stream given encoded as this field
  // encodes it (TermListDecoder::encoded_positions): the bytes are copied.
  // REQUIRES: the field records positions.
  Result<void> write_term_with_encoded_positions(std::span<const uint8_t> term, std::span<const DocId> docs,
                                                 std::span<const uint32_t> term_freqs,
                                                 std::span<const uint8_t> encoded_positions);
  // Closes an open term, the positions and postings writers and the dictionary.
  Result<void> close();

 private:
  friend class InvertedIndexSerializer;
  FieldSerializer(TermDictionaryBuilder term_dictionary_builder, Write& postings_write, Write* positions_write,
                  IndexRecordOption record_option, float average_fieldnorm,
                  std::optional<FieldNormReader> fieldnorm_reader);

  TermDictionaryBuilder term_dictionary_builder_;
  std::unique_ptr<PostingsSerializer> postings_serializer_;
  std::unique_ptr<PositionSerializer> positions_serializer_;  // WithFreqsAndPositions only
  TermInfo current_term_info_;
  bool term_open_ = false;
  uint64_t num_terms_ = 0;
};

class InvertedIndexSerializer {
 public:
  // Wraps the segment's `.term`, `.idx` and `.pos` writers (opened in that
  // order by the caller); `schema` says what each field records.
  InvertedIndexSerializer(Schema schema, WritePtr terms_write, WritePtr postings_write, WritePtr positions_write);

  // Opens the field's section in the three files, writes the token count
  // header of the postings section and starts the field's term dictionary.
  // The record option is the field's in the schema. The average field norm
  // is total_num_tokens / the norm reader's document count (0 without
  // reader). A field that the schema does not index stops the process.
  Result<FieldSerializer> new_field(Field field, uint64_t total_num_tokens,
                                    std::optional<FieldNormReader> fieldnorm_reader);
  // Closes the three composite files.
  Result<void> close();

 private:
  std::unique_ptr<CompositeWrite> terms_write_;
  std::unique_ptr<CompositeWrite> postings_write_;
  std::unique_ptr<CompositeWrite> positions_write_;
  Schema schema_;
};

}  // namespace lumidex
