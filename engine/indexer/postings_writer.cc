#include "engine/indexer/postings_writer.h"

#include <algorithm>

#include "engine/common/log.h"
#include "engine/indexer/recorder.h"

namespace lumidex {

void PostingsWriter::index_text(DocId doc, TokenStream& stream, Term& term_buffer, IndexingContext& ctx,
                                IndexingPosition& indexing_position) {
  // Starting from the current base (rather than 0) keeps positions from going
  // back when a value yields no token; `floor` keeps them from going back when
  // a pre-tokenized value lists its tokens out of order. Positions of one term
  // in one document are delta-encoded, so they must never decrease.
  uint32_t end_position = indexing_position.end_position;
  uint32_t floor = indexing_position.end_position;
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
    term_buffer.clear_value_bytes();
    term_buffer.append_text(token.text);
    uint32_t start = std::max(floor, indexing_position.end_position + static_cast<uint32_t>(token.position));
    floor = start;
    end_position = start + static_cast<uint32_t>(token.position_length);
    subscribe(doc, start, term_buffer.as_slice(), ctx);
    ++num_tokens;
  }
  indexing_position.end_position = end_position + 1;
  indexing_position.num_tokens += num_tokens;
  term_buffer.clear_value_bytes();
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
