#include "engine/indexer/index_merger.h"

#include <fmt/core.h>

#include <array>
#include <optional>

#include "engine/common/assert.h"
#include "engine/common/log.h"
#include "engine/common/try.h"
#include "engine/fieldnorm/fieldnorm_table.h"
#include "engine/indexer/delta_computer.h"
#include "engine/store/store_reader.h"
#include "engine/termdict/term_merger.h"

namespace lumidex {
namespace {

constexpr const char* TARGET = "lumidex::indexer::merger";
constexpr DocId NO_NEW_DOC = TERMINATED;

LumidexError corrupted(std::string comment) { return DataCorruption::comment_only(std::move(comment)); }

// Per source, old doc id -> new doc id (NO_NEW_DOC for deleted documents).
std::vector<std::vector<DocId>> old_to_new_doc_ids(const std::vector<SegmentReader>& readers,
                                                   const SegmentDocIdMapping& mapping) {
  std::vector<std::vector<DocId>> out;
  out.reserve(readers.size());
  for (const SegmentReader& reader : readers) out.emplace_back(reader.max_doc(), NO_NEW_DOC);
  for (size_t new_doc = 0; new_doc < mapping.new_doc_id_to_old.size(); ++new_doc) {
    const DocAddressInSource& old = mapping.new_doc_id_to_old[new_doc];
    out[old.segment_ord][old.doc_id] = static_cast<DocId>(new_doc);
  }
  return out;
}

}  // namespace

Result<void> IndexMerger::check_max_doc(uint64_t num_docs) {
  if (num_docs < MAX_DOC_LIMIT) return {};
  return std::unexpected(LumidexError::invalid_argument(
      fmt::format("The segment resulting from this merge would have {} docs,which exceeds the limit {}.", num_docs,
                  MAX_DOC_LIMIT)));
}

Result<IndexMerger> IndexMerger::open(Schema schema, IndexSettings settings, const std::vector<Segment>& segments) {
  std::vector<SegmentReader> readers;
  uint64_t max_doc = 0;
  for (const Segment& segment : segments) {
    if (segment.meta().num_docs() == 0) continue;
    SegmentReader reader = LUMIDEX_TRY(SegmentReader::open(segment));
    max_doc += reader.num_docs();
    readers.push_back(std::move(reader));
  }
  LUMIDEX_TRY_VOID(check_max_doc(max_doc));
  return IndexMerger(std::move(schema), std::move(settings), std::move(readers), static_cast<uint32_t>(max_doc));
}

SegmentDocIdMapping IndexMerger::get_doc_id_mapping() const {
  SegmentDocIdMapping mapping;
  mapping.new_doc_id_to_old.reserve(max_doc_);
  for (uint32_t ord = 0; ord < readers_.size(); ++ord) {
    for (DocId doc : readers_[ord].doc_ids_alive()) mapping.new_doc_id_to_old.push_back({doc, ord});
  }
  return mapping;
}

Result<uint32_t> IndexMerger::write(SegmentSerializer serializer) const {
  const SegmentDocIdMapping mapping = get_doc_id_mapping();
  LUMIDEX_DEBUG(TARGET, "write-fieldnorms");
  LUMIDEX_TRY_VOID(write_fieldnorms(serializer, mapping));
  LUMIDEX_DEBUG(TARGET, "write-postings");
  // Postings are written against the merged segment's own norms.
  FileSlice fieldnorms_file = LUMIDEX_TRY(serializer.segment().open_read(SegmentFileKind::FieldNorms));
  FieldNormReaders fieldnorm_readers = LUMIDEX_TRY(FieldNormReaders::open(fieldnorms_file));
  LUMIDEX_TRY_VOID(write_postings(serializer, fieldnorm_readers, mapping));
  // No field of ours is a fast field: the fast-field file is closed empty
  // with the serializer.
  LUMIDEX_DEBUG(TARGET, "write-fastfields");
  LUMIDEX_DEBUG(TARGET, "write-storagefields");
  LUMIDEX_TRY_VOID(write_storable_fields(serializer.store_writer()));
  LUMIDEX_DEBUG(TARGET, "close-serializer");
  LUMIDEX_TRY_VOID(std::move(serializer).close());
  return max_doc_;
}

Result<void> IndexMerger::write_fieldnorms(SegmentSerializer& serializer, const SegmentDocIdMapping& mapping) const {
  std::optional<FieldNormsSerializer> fieldnorms_serializer = serializer.extract_fieldnorms_serializer();
  LUMIDEX_ASSERT(fieldnorms_serializer.has_value(), "assertion failed: the field norms serializer is taken once");
  std::vector<uint8_t> fieldnorm_ids;
  for (const auto& [field, entry] : schema_.fields()) {
    if (!entry.has_fieldnorms()) continue;
    std::vector<FieldNormReader> sources;
    sources.reserve(readers_.size());
    for (const SegmentReader& reader : readers_) sources.push_back(LUMIDEX_TRY(reader.get_fieldnorms_reader(field)));
    fieldnorm_ids.clear();
    fieldnorm_ids.reserve(mapping.new_doc_id_to_old.size());
    for (const DocAddressInSource& old : mapping.new_doc_id_to_old) {
      fieldnorm_ids.push_back(sources[old.segment_ord].norm_id(old.doc_id));
    }
    LUMIDEX_TRY_VOID(fieldnorms_serializer->serialize_field(field, fieldnorm_ids));
  }
  LUMIDEX_TRY_VOID(fieldnorms_serializer->close());
  return {};
}

Result<void> IndexMerger::write_postings(SegmentSerializer& serializer, const FieldNormReaders& fieldnorm_readers,
                                         const SegmentDocIdMapping& mapping) const {
  for (const auto& [field, entry] : schema_.fields()) {
    if (!entry.is_indexed()) continue;
    std::optional<FieldNormReader> fieldnorm_reader = LUMIDEX_TRY(fieldnorm_readers.field_reader(field, max_doc_));
    LUMIDEX_TRY_VOID(write_postings_for_field(serializer, field, std::move(fieldnorm_reader), mapping));
  }
  return {};
}

Result<uint64_t> IndexMerger::total_num_tokens(Field field) const {
  uint64_t total = 0;
  for (const SegmentReader& reader : readers_) {
    if (!reader.alive_bitset()) {
      std::shared_ptr<const InvertedIndexReader> inverted_index = LUMIDEX_TRY(reader.inverted_index(field));
      total += inverted_index->total_num_tokens();
      continue;
    }
    // The stored count includes deleted documents; recount the live ones
    // from their norms (a norm id stands for a field length).
    FieldNormReader norms = LUMIDEX_TRY(reader.get_fieldnorms_reader(field));
    std::array<uint64_t, 256> count_per_id{};
    for (DocId doc : reader.doc_ids_alive()) ++count_per_id[norms.norm_id(doc)];
    for (size_t id = 0; id < count_per_id.size(); ++id) {
      total += count_per_id[id] * norm_value_of(static_cast<uint8_t>(id));
    }
  }
  return total;
}

Result<void> IndexMerger::write_postings_for_field(SegmentSerializer& serializer, Field field,
                                                   std::optional<FieldNormReader> fieldnorm_reader,
                                                   const SegmentDocIdMapping& mapping) const {
  const FieldEntry& entry = schema_.get_field_entry(field);
  std::optional<IndexRecordOption> record_option = entry.field_type().get_index_record_option();
  LUMIDEX_ASSERT(record_option.has_value(),
                 "Encountered a field that is not supposed to be indexed. Have you modified the schema?");

  std::vector<std::shared_ptr<const InvertedIndexReader>> inverted_indexes;
  std::vector<TermStreamer> streams;
  for (const SegmentReader& reader : readers_) {
    inverted_indexes.push_back(LUMIDEX_TRY(reader.inverted_index(field)));
    streams.push_back(inverted_indexes.back()->terms().stream());
  }
  TermMerger merger(std::move(streams));
  const std::vector<std::vector<DocId>> new_doc_ids = old_to_new_doc_ids(readers_, mapping);

  const uint64_t num_tokens = LUMIDEX_TRY(total_num_tokens(field));
  FieldSerializer field_serializer =
      LUMIDEX_TRY(serializer.postings_serializer().new_field(field, num_tokens, std::move(fieldnorm_reader)));

  DeltaComputer delta_computer;
  std::vector<uint32_t> positions;
  struct Source {
    size_t ord;
    SegmentPostings postings;
  };
  std::vector<Source> sources;
  while (merger.advance()) {
    sources.clear();
    uint32_t total_doc_freq = 0;
    for (const SegmentTermOrd& segment_ord : merger.segment_ords()) {
      const InvertedIndexReader& inverted_index = *inverted_indexes[segment_ord.segment];
      TermInfo term_info = LUMIDEX_TRY(inverted_index.terms().term_info_from_ord(segment_ord.term_ord));
      SegmentPostings postings = LUMIDEX_TRY(inverted_index.read_postings_from_terminfo(term_info, *record_option));
      uint32_t doc_freq = postings.doc_freq();
      if (readers_[segment_ord.segment].alive_bitset()) {
        // Deleted documents do not count: walk a second cursor over the list.
        SegmentPostings counting =
            LUMIDEX_TRY(inverted_index.read_postings_from_terminfo(term_info, IndexRecordOption::Basic));
        const std::vector<DocId>& map = new_doc_ids[segment_ord.segment];
        doc_freq = 0;
        for (DocId doc = counting.doc(); doc != TERMINATED; doc = counting.advance()) {
          if (doc >= map.size()) return std::unexpected(corrupted("postings name a document past the segment"));
          if (map[doc] != NO_NEW_DOC) ++doc_freq;
        }
      }
      if (doc_freq == 0) continue;
      total_doc_freq += doc_freq;
      sources.push_back({segment_ord.segment, std::move(postings)});
    }
    // Every document that held the term was deleted: the term goes.
    if (total_doc_freq == 0) continue;
    LUMIDEX_TRY_VOID(field_serializer.new_term(merger.key(), total_doc_freq));
    for (Source& source : sources) {
      const std::vector<DocId>& map = new_doc_ids[source.ord];
      for (DocId doc = source.postings.doc(); doc != TERMINATED; doc = source.postings.advance()) {
        if (doc >= map.size()) return std::unexpected(corrupted("postings name a document past the segment"));
        const DocId new_doc = map[doc];
        if (new_doc == NO_NEW_DOC) continue;
        const uint32_t term_freq = source.postings.term_freq();
        if (has_positions(*record_option)) {
          LUMIDEX_TRY_VOID(source.postings.positions(positions));
          if (positions.size() != term_freq) {
            return std::unexpected(corrupted("a posting's positions do not match its term frequency"));
          }
          field_serializer.write_doc(new_doc, term_freq, delta_computer.compute_delta(positions));
        } else {
          field_serializer.write_doc(new_doc, term_freq, {});
        }
      }
    }
    LUMIDEX_TRY_VOID(field_serializer.close_term());
  }
  if (merger.error()) return std::unexpected(*merger.error());
  LUMIDEX_TRY_VOID(field_serializer.close());
  return {};
}

Result<void> IndexMerger::write_storable_fields(StoreWriter& store_writer) const {
  for (const SegmentReader& reader : readers_) {
    StoreReader store_reader = LUMIDEX_TRY(StoreReader::open(reader.store_file()));
    // New doc id n must find its document at position n of the new store.
    if (LUMIDEX_TRY(store_reader.num_docs()) != reader.max_doc()) {
      return std::unexpected(corrupted("the document store does not hold one document per doc id"));
    }
    std::vector<Checkpoint> checkpoints = LUMIDEX_TRY(store_reader.block_checkpoints());
    const bool recompress = reader.alive_bitset().has_value() || checkpoints.size() < MIN_BLOCKS_TO_STACK ||
                            store_reader.compressor() != settings_.docstore_compression;
    if (!recompress) {
      LUMIDEX_TRY_VOID(store_writer.stack(store_reader));
      continue;
    }
    Result<void> stored;
    LUMIDEX_TRY_VOID(store_reader.for_each_raw(
        [&](DocId doc) { return stored.has_value() && !reader.is_deleted(doc); },
        [&](DocId, const OwnedBytes& bytes) { stored = store_writer.store_bytes(bytes.as_slice()); }));
    LUMIDEX_TRY_VOID(stored);
  }
  return {};
}

}  // namespace lumidex
