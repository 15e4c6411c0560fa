#include "engine/indexer/postings_writer.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/common/log.h"
#include "engine/indexer/recorder.h"
#include "engine/tokenizer/pre_tokenized_string.h"

namespace lumidex {

LumidexError ValuePositions::refused(const Token& token) const {
  return LumidexError::invalid_argument(fmt::format(
      "A token at position {} of a value whose first position is {} cannot be indexed: positions end at {}.",
      token.position, base_, MAX_POSITION));
}

Result<void> check_pre_tokenized_positions(const Schema& schema, const Document& document) {
  bool any = false;
  for (const FieldValue& field_value : document.field_values()) {
    any = any || field_value.value.as_pre_tokenized_text() != nullptr;
  }
  if (!any) return {};
  // The order and gaps of the segment writer: values grouped by field, in
  // insertion order within a field.
  for (const auto& [field, values] : document.get_sorted_field_values()) {
    const FieldEntry& entry = schema.get_field_entry(field);
    if (!entry.is_indexed() || entry.field_type().tag() != FieldType::Tag::Str) continue;
    uint32_t base = 0;
    for (const Value* value : values) {
      ValuePositions positions(base);
      if (const PreTokenizedString* pre_tokenized = value->as_pre_tokenized_text()) {
        for (const Token& token : pre_tokenized->tokens) {
          if (token.text.size() > MAX_TOKEN_LEN) continue;
          if (!positions.place(token)) return std::unexpected(positions.refused(token));
        }
      }
      base = positions.next_base();
    }
  }
  return {};
}

Result<void> PostingsWriter::index_text(DocId doc, TokenStream& stream, Term& term_buffer, IndexingContext& ctx,
                                        IndexingPosition& indexing_position) {
  // Starting from the current base (rather than 0) keeps positions from going
  // back when a value yields no token.
  ValuePositions positions(indexing_position.end_position);
  uint32_t num_tokens = 0;
  while (stream.advance()) {
    const Token& token = stream.token();
    if (token.text.size() > MAX_TOKEN_LEN) {
      LUMIDEX_WARN("lumidex::postings::postings_writer",
                   "A token exceeding MAX_TOKEN_LEN ({}>{}) was dropped. Search for MAX_TOKEN_LEN in the "
                   "documentation for more information.",
                   token.text.size(), MAX_TOKEN_LEN);
      continue;
    }
    const std::optional<uint32_t> position = positions.place(token);
    if (!position) {
      term_buffer.clear_value_bytes();
      return std::unexpected(positions.refused(token));
    }
    term_buffer.clear_value_bytes();
    term_buffer.append_text(token.text);
    subscribe(doc, *position, term_buffer.as_slice(), ctx);
    ++num_tokens;
  }
  indexing_position.end_position = positions.next_base();
  indexing_position.num_tokens += num_tokens;
  term_buffer.clear_value_bytes();
  return {};
}

std::unique_ptr<PostingsWriter> postings_writer_for_field(const FieldEntry& entry) {
  const FieldType& type = entry.field_type();
  if (type.tag() == FieldType::Tag::Str) {
    if (auto record = type.get_index_record_option()) {
      switch (*record) {
        case IndexRecordOption::Basic: return std::make_unique<SpecializedPostingsWriter<NothingRecorder>>();
        case IndexRecordOption::WithFreqs: return std::make_unique<SpecializedPostingsWriter<TermFrequencyRecorder>>();
        case IndexRecordOption::WithFreqsAndPositions:
          return std::make_unique<SpecializedPostingsWriter<TfAndPositionRecorder>>();
      }
    }
  }
  return std::make_unique<SpecializedPostingsWriter<NothingRecorder>>();
}

}  // namespace lumidex
