/*
 * Turns the tokens of a document's text values into hashed term keys with positions, and picks the
 * recorder type that stores them for a field. `index_text` runs in two steps: `gather_text` fills
 * a buffer of pending terms, then `record` applies them to the segment's term table. Both
 * `gather_text` and the up-front document check place tokens through `ValuePositions`, so they
 * agree on which positions fit. The caller's `IndexingPosition` carries the base from one value of
 * a field to the next.
 */
#include "engine/indexer/postings_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "engine/common/log.h"
#include "engine/indexer/recorder.h"
#include "engine/tokenizer/pre_tokenized_string.h"

namespace lumidex {

// The message gives the token's position within its value and the base separately, since it is
// their sum that passes the limit.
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
          // Skipped before placing, as in `gather_text`: a token that would be dropped must
          // neither cause a refusal nor move the base.
          if (token.text.size() > MAX_TOKEN_LEN) continue;
          // With a base of 4294967290, a token at position 4 still fits and one at 5 is refused.
          if (!positions.place(token)) return std::unexpected(positions.refused(token));
        }
      }
      // An analyzed value places nothing here, so it moves the base by just one.
      base = positions.next_base();
    }
  }
  return {};
}

Result<void> PostingsWriter::gather_text(TokenStream& stream, std::span<const uint8_t> header,
                                         const TermHashMap& term_index, IndexingPosition& indexing_position,
                                         PendingTerms& out) {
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
    if (!position) return std::unexpected(positions.refused(token));
    // Terms are kept as offsets because growing `bytes` can move it. With a five-byte header,
    // "cat" takes bytes 0 to 7 and the next term starts at 8.
    const size_t start = out.bytes.size();
    const size_t len = header.size() + token.text.size();
    out.bytes.resize(start + len);
    std::memcpy(out.bytes.data() + start, header.data(), header.size());
    std::memcpy(out.bytes.data() + start + header.size(), token.text.data(), token.text.size());
    // The hash covers the header too, matching what `subscribe` computes for the same term.
    const uint32_t hash = TermHashMap::hash_of(std::span<const uint8_t>(out.bytes).subspan(start, len));
    term_index.prefetch_slot(hash);
    out.terms.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(len), hash, *position});
    ++num_tokens;
  }
  // Two tokens of length 1 at positions 0 and 1 from base 0 end at 2, so the next value starts at
  // 3. A refused token returns earlier and leaves `indexing_position` unchanged.
  indexing_position.end_position = positions.next_base();
  indexing_position.num_tokens += num_tokens;
  return {};
}

Result<void> PostingsWriter::index_text(DocId doc, TokenStream& stream, Term& term_buffer, IndexingContext& ctx,
                                        IndexingPosition& indexing_position) {
  scratch_.clear();
  const std::span<const uint8_t> header = term_buffer.as_slice().first(Term::VALUE_OFFSET);
  Result<void> gathered = gather_text(stream, header, ctx.term_index, indexing_position, scratch_);
  // Runs even when gathering failed, so the tokens ahead of the refused one are recorded before
  // the error is returned.
  record(doc, scratch_, 0, scratch_.terms.size(), ctx);
  return gathered;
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
  // Reached by non-text fields and by text fields without a record option.
  return std::make_unique<SpecializedPostingsWriter<NothingRecorder>>();
}

}  // namespace lumidex
