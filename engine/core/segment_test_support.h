// Test support: writes a segment's files straight into an index's directory
// with the format writers (analysed text fields, norms, postings, positions,
// term dictionaries, an empty fast-field file, the document store) and
// commits segments into meta.json, so that readers can be tested without the
// indexing pipeline; and reads a segment's files back through the real
// composite files, term dictionaries, postings, field norms and store, so that
// writers can be checked file by file.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/composite_file.h"
#include "engine/common/try.h"
#include "engine/core/index.h"
#include "engine/core/segment.h"
#include "engine/fieldnorm/fieldnorm_reader.h"
#include "engine/fieldnorm/fieldnorms_serializer.h"
#include "engine/fieldnorm/fieldnorms_writer.h"
#include "engine/postings/inverted_index_reader.h"
#include "engine/postings/inverted_index_serializer.h"
#include "engine/store/store_reader.h"
#include "engine/store/store_writer.h"
#include "engine/termdict/term_dictionary.h"

namespace lumidex::testing_support {

// Writes every file of a new segment holding `docs` and returns its meta.
// Only text values are indexed.
inline Result<SegmentMeta> write_segment(const Index& index, const std::vector<Document>& docs) {
  const Schema& schema = index.schema();
  const DocId max_doc = static_cast<DocId>(docs.size());
  Segment segment = index.new_segment().with_max_doc(max_doc);

  // field -> term -> doc -> positions
  std::map<uint32_t, std::map<std::string, std::map<DocId, std::vector<uint32_t>>>> postings;
  std::map<uint32_t, uint64_t> total_tokens;
  FieldNormsWriter norms = FieldNormsWriter::for_schema(schema);
  for (DocId doc = 0; doc < max_doc; ++doc) {
    std::map<uint32_t, uint32_t> num_tokens;
    std::map<uint32_t, uint32_t> position_base;
    for (const FieldValue& field_value : docs[doc].field_values()) {
      // Values of fields the schema lacks are only stored (tests of bad stores).
      if (field_value.field.field_id() >= schema.num_fields()) continue;
      const FieldEntry& entry = schema.get_field_entry(field_value.field);
      if (!entry.is_indexed() || !field_value.value.as_text()) continue;
      auto analyzer = index.tokenizers().get(entry.field_type().text_options().get_indexing_options()->tokenizer());
      if (!analyzer) return std::unexpected(LumidexError::schema_error("unknown tokenizer"));
      const uint32_t field_id = field_value.field.field_id();
      BoxTokenStream stream = analyzer->token_stream(*field_value.value.as_text());
      uint32_t last_position = 0;
      while (stream->advance()) {
        const Token& token = stream->token();
        last_position = position_base[field_id] + static_cast<uint32_t>(token.position);
        postings[field_id][token.text][doc].push_back(last_position);
        ++num_tokens[field_id];
      }
      position_base[field_id] = last_position + 2;
    }
    for (const auto& [field_id, count] : num_tokens) {
      norms.record(doc, Field::from_field_id(field_id), count);
      total_tokens[field_id] += count;
    }
  }
  norms.fill_up_to_max_doc(max_doc);

  // Same order as the segment serializer: store, fast fields, norms, then
  // terms, postings and positions.
  StoreWriter store(LUMIDEX_TRY(segment.open_write(SegmentFileKind::Store)), index.settings().docstore_compression,
                    index.settings().docstore_blocksize);
  CompositeWrite fast_fields(LUMIDEX_TRY(segment.open_write(SegmentFileKind::FastFields)));
  auto norms_serializer =
      FieldNormsSerializer::from_write(LUMIDEX_TRY(segment.open_write(SegmentFileKind::FieldNorms)));
  InvertedIndexSerializer serializer(schema, LUMIDEX_TRY(segment.open_write(SegmentFileKind::Terms)),
                                     LUMIDEX_TRY(segment.open_write(SegmentFileKind::Postings)),
                                     LUMIDEX_TRY(segment.open_write(SegmentFileKind::Positions)));
  LUMIDEX_TRY_VOID(norms.serialize(norms_serializer));
  for (const auto& [field_id, terms] : postings) {
    const Field field = Field::from_field_id(field_id);
    std::optional<FieldNormReader> norm_reader;
    if (auto bytes = norms.fieldnorms(field)) norm_reader = FieldNormReader::from_bytes(OwnedBytes::copy_of(*bytes));
    FieldSerializer field_serializer = LUMIDEX_TRY(serializer.new_field(field, total_tokens[field_id], norm_reader));
    for (const auto& [term, docs_of_term] : terms) {
      std::span<const uint8_t> term_bytes(reinterpret_cast<const uint8_t*>(term.data()), term.size());
      LUMIDEX_TRY_VOID(field_serializer.new_term(term_bytes, static_cast<uint32_t>(docs_of_term.size())));
      for (const auto& [doc, positions] : docs_of_term) {
        std::vector<uint32_t> deltas;
        uint32_t previous = 0;
        for (uint32_t position : positions) {
          deltas.push_back(position - previous);
          previous = position;
        }
        field_serializer.write_doc(doc, static_cast<uint32_t>(positions.size()), deltas);
      }
      LUMIDEX_TRY_VOID(field_serializer.close_term());
    }
    LUMIDEX_TRY_VOID(field_serializer.close());
  }
  LUMIDEX_TRY_VOID(fast_fields.close());
  LUMIDEX_TRY_VOID(serializer.close());
  for (const Document& document : docs) LUMIDEX_TRY_VOID(store.store(document));
  LUMIDEX_TRY_VOID(store.close());
  return segment.meta();
}

// Rewrites meta.json with `segments` as the committed segments (in this order).
inline Result<void> commit_segments(const Index& index, const std::vector<SegmentMeta>& segments) {
  IndexMeta metas = LUMIDEX_TRY(index.load_metas());
  metas.segments = segments;
  metas.opstamp += 1;
  return save_metas(metas, index.directory());
}

// A document of one text value per (field, text) pair.
inline Document text_document(const std::vector<std::pair<Field, std::string>>& values) {
  Document document;
  for (const auto& [field, text] : values) document.add_text(field, text);
  return document;
}

// Document -> positions (empty without positions), of one term.
using Postings = std::map<DocId, std::vector<uint32_t>>;

class SegmentFiles {
 public:
  explicit SegmentFiles(Segment segment) : segment_(std::move(segment)) {}

  std::optional<FileSlice> section(SegmentFileKind kind, Field field) const {
    auto file = segment_.open_read(kind);
    EXPECT_TRUE(file.has_value());
    auto composite = CompositeFile::open(*file);
    EXPECT_TRUE(composite.has_value());
    return composite->open_read(field);
  }

  // Terms of the field in order (value bytes as text); empty without section.
  std::vector<std::string> terms(Field field) const {
    std::vector<std::string> out;
    auto terms_section = section(SegmentFileKind::Terms, field);
    if (!terms_section) return out;
    auto dictionary = TermDictionary::open(*terms_section);
    EXPECT_TRUE(dictionary.has_value());
    auto stream = dictionary->stream();
    while (stream.advance()) {
      auto key = stream.key();
      out.emplace_back(reinterpret_cast<const char*>(key.data()), key.size());
    }
    return out;
  }

  Result<InvertedIndexReader> inverted_index(Field field) const {
    IndexRecordOption option = segment_.schema().get_field_entry(field).field_type().get_index_record_option().value_or(
        IndexRecordOption::Basic);
    auto terms_section = section(SegmentFileKind::Terms, field);
    if (!terms_section) return InvertedIndexReader::empty(option);
    TermDictionary dictionary = TermDictionary::open(*terms_section).value();
    return InvertedIndexReader::open(std::move(dictionary), *section(SegmentFileKind::Postings, field),
                                     section(SegmentFileKind::Positions, field).value_or(FileSlice()), option);
  }

  // The term's documents with their term frequency and positions.
  std::map<DocId, std::pair<uint32_t, std::vector<uint32_t>>> postings(Field field, std::string_view text) const {
    std::map<DocId, std::pair<uint32_t, std::vector<uint32_t>>> out;
    auto reader = inverted_index(field);
    EXPECT_TRUE(reader.has_value());
    auto postings = reader->read_postings(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                                          reader->record_option());
    EXPECT_TRUE(postings.has_value());
    if (!*postings) return out;
    SegmentPostings& list = **postings;
    for (DocId doc = list.doc(); doc != TERMINATED; doc = list.advance()) {
      std::vector<uint32_t> positions;
      if (reader->record_option() == IndexRecordOption::WithFreqsAndPositions) {
        EXPECT_TRUE(list.positions(positions).has_value());
      }
      out[doc] = {list.term_freq(), positions};
    }
    return out;
  }

  std::vector<uint8_t> fieldnorm_ids(Field field) const {
    std::vector<uint8_t> out;
    auto norms = section(SegmentFileKind::FieldNorms, field);
    if (!norms) return out;
    auto reader = FieldNormReader::open(*norms, segment_.meta().max_doc());
    EXPECT_TRUE(reader.has_value());
    for (DocId doc = 0; doc < reader->num_docs(); ++doc) out.push_back(reader->norm_id(doc));
    return out;
  }

  Document stored(DocId doc) const {
    auto reader = StoreReader::open(segment_.open_read(SegmentFileKind::Store).value());
    EXPECT_TRUE(reader.has_value());
    auto document = reader->get(doc);
    EXPECT_TRUE(document.has_value());
    return document.value_or(Document());
  }

  // The body of a file (footer removed).
  std::vector<uint8_t> body(SegmentFileKind kind) const {
    auto file = segment_.open_read(kind).value();
    auto bytes = file.read_bytes().value();
    auto slice = bytes.as_slice();
    return {slice.begin(), slice.end()};
  }

 private:
  Segment segment_;
};

}  // namespace lumidex::testing_support
