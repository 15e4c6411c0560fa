#include "engine/indexer/index_merger.h"

#include <fmt/core.h>

#include <array>
#include <optional>

#include "engine/common/assert.h"
#include "engine/common/log.h"
#include "engine/common/try.h"
#include "engine/fieldnorm/fieldnorm_table.h"
#include "engine/postings/term_list_decoder.h"
#include "engine/store/store_reader.h"
#include "engine/termdict/term_merger.h"
#include "engine/termdict/term_ngrams.h"

namespace lumidex {
namespace {

constexpr const char* TARGET = "lumidex::indexer::merger";
constexpr DocId NO_NEW_DOC = TERMINATED;

LumidexError corrupted(std::string comment) { return DataCorruption::comment_only(std::move(comment)); }

bool is_cancelled(const std::atomic<bool>* cancelled) {
  return cancelled != nullptr && cancelled->load(std::memory_order_relaxed);
}

}  // namespace

IndexMerger::NewDocIds IndexMerger::new_doc_ids() const {
  NewDocIds out;
  out.reserve(readers_.size());
  DocId next = 0;
  for (const SegmentReader& reader : readers_) {
    SourceDocIds source{next, {}};
    if (reader.alive_bitset()) {
      // Deleted documents leave holes: a table, NO_NEW_DOC where one was.
      source.table.assign(reader.max_doc(), NO_NEW_DOC);
      for (DocId doc : reader.doc_ids_alive()) source.table[doc] = next++;
    } else {
      next += reader.max_doc();
    }
    out.push_back(std::move(source));
  }
  return out;
}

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

LumidexError IndexMerger::cancelled_error() { return LumidexError::system_error("The merge was cancelled"); }

Result<uint32_t> IndexMerger::write(SegmentSerializer serializer, const std::atomic<bool>* cancelled) const {
  const NewDocIds new_doc_ids = this->new_doc_ids();
  LUMIDEX_DEBUG(TARGET, "write-fieldnorms");
  LUMIDEX_TRY_VOID(write_fieldnorms(serializer, cancelled));
  LUMIDEX_DEBUG(TARGET, "write-postings");
  // Postings are written against the merged segment's own norms.
  FileSlice fieldnorms_file = LUMIDEX_TRY(serializer.segment().open_read(SegmentFileKind::FieldNorms));
  FieldNormReaders fieldnorm_readers = LUMIDEX_TRY(FieldNormReaders::open(fieldnorms_file));
  LUMIDEX_TRY_VOID(write_postings(serializer, fieldnorm_readers, new_doc_ids, cancelled));
  // No field of ours is a fast field: the fast-field file is closed empty
  // with the serializer.
  LUMIDEX_DEBUG(TARGET, "write-fastfields");
  LUMIDEX_DEBUG(TARGET, "write-storagefields");
  LUMIDEX_TRY_VOID(write_storable_fields(serializer.store_writer(), cancelled));
  LUMIDEX_DEBUG(TARGET, "close-serializer");
  LUMIDEX_TRY_VOID(std::move(serializer).close());
  return max_doc_;
}

Result<void> IndexMerger::write_fieldnorms(SegmentSerializer& serializer, const std::atomic<bool>* cancelled) const {
  std::optional<FieldNormsSerializer> fieldnorms_serializer = serializer.extract_fieldnorms_serializer();
  LUMIDEX_ASSERT(fieldnorms_serializer.has_value(), "assertion failed: the field norms serializer is taken once");
  std::vector<uint8_t> fieldnorm_ids;
  fieldnorm_ids.reserve(max_doc_);
  for (const auto& [field, entry] : schema_.fields()) {
    if (!entry.has_fieldnorms()) continue;
    if (is_cancelled(cancelled)) return std::unexpected(cancelled_error());
    // In the order of the doc id mapping: each source's live documents.
    fieldnorm_ids.clear();
    for (const SegmentReader& reader : readers_) {
      FieldNormReader norms = LUMIDEX_TRY(reader.get_fieldnorms_reader(field));
      for (DocId doc : reader.doc_ids_alive()) fieldnorm_ids.push_back(norms.norm_id(doc));
    }
    LUMIDEX_TRY_VOID(fieldnorms_serializer->serialize_field(field, fieldnorm_ids));
  }
  LUMIDEX_TRY_VOID(fieldnorms_serializer->close());
  return {};
}

Result<void> IndexMerger::write_postings(SegmentSerializer& serializer, const FieldNormReaders& fieldnorm_readers,
                                         const NewDocIds& new_doc_ids, const std::atomic<bool>* cancelled) const {
  // A field's n-gram section is built from the sources' sections when every
  // source holding terms of the field has one: the merged list of a
  // trigram is the union of theirs, with ordinals mapped as the terms are
  // merged. Otherwise (a source written without one, or whose field
  // outgrew the format) it is built from the merged terms as they are
  // written. The bytes are the same either way.
  GatheredTermNgrams gathered;
  for (const auto& [field, entry] : schema_.fields()) {
    if (!entry.is_indexed()) continue;
    std::optional<FieldNormReader> fieldnorm_reader = LUMIDEX_TRY(fieldnorm_readers.field_reader(field, max_doc_));
    std::optional<TermNgramsMerger> from_sources;
    std::optional<TermNgramsWriter> from_terms;
    if (serializer.segment().index().has_term_ngrams(field)) {
      from_sources = LUMIDEX_TRY(source_term_ngrams(field));
      if (!from_sources) from_terms.emplace();
      if (serializer.segment().index().records_term_facts()) {
        const bool stored_text_gives_terms = LUMIDEX_TRY(sources_stored_text_gives_terms(field));
        if (from_sources) from_sources->record_facts(stored_text_gives_terms);
        if (from_terms) from_terms->record_facts(stored_text_gives_terms);
      }
    }
    LUMIDEX_TRY_VOID(write_postings_for_field(serializer, field, std::move(fieldnorm_reader), new_doc_ids,
                                              from_terms ? &*from_terms : nullptr,
                                              from_sources ? &*from_sources : nullptr, cancelled));
    if (from_sources) {
      BuiltTermNgrams section = LUMIDEX_TRY(std::move(*from_sources).serialize());
      gathered.emplace_back(field, std::move(section));
    } else if (from_terms) {
      gathered.emplace_back(field, *std::move(from_terms));
    }
  }
  serializer.set_gathered_term_ngrams(std::move(gathered));
  return {};
}

Result<std::optional<TermNgramsMerger>> IndexMerger::source_term_ngrams(Field field) const {
  std::vector<std::optional<TermNgrams>> sections;
  sections.reserve(readers_.size());
  for (const SegmentReader& reader : readers_) {
    std::shared_ptr<const InvertedIndexReader> inverted_index = LUMIDEX_TRY(reader.inverted_index(field));
    const uint64_t num_terms = inverted_index->terms().num_terms();
    std::optional<TermNgrams> section = LUMIDEX_TRY(reader.term_ngrams(field));
    if (!section) {
      // A source without terms of the field has nothing to list.
      if (num_terms != 0) return std::nullopt;
    } else if (section->num_terms() != num_terms) {
      return std::unexpected(corrupted(
          fmt::format("a term n-gram section of {} terms for a dictionary of {}", section->num_terms(), num_terms)));
    }
    sections.push_back(std::move(section));
  }
  if (!TermNgramsMerger::cheaper_than_rebuild(sections)) return std::nullopt;
  return TermNgramsMerger::create(std::move(sections));
}

Result<bool> IndexMerger::sources_stored_text_gives_terms(Field field) const {
  // Each source's section says so for its documents; a source without one
  // says nothing, unless it holds no document at all.
  for (const SegmentReader& reader : readers_) {
    if (reader.max_doc() == 0) continue;
    const std::optional<TermNgrams> section = LUMIDEX_TRY(reader.term_ngrams(field));
    if (!section || !section->stored_text_gives_terms()) return false;
  }
  return true;
}

Result<uint64_t> IndexMerger::total_num_tokens(Field field) const {
  uint64_t total = 0;
  const bool has_norms = schema_.get_field_entry(field).has_fieldnorms();
  for (const SegmentReader& reader : readers_) {
    // Without norms the live documents' tokens cannot be recounted, and the
    // count only feeds an average that needs norms: the stored one stands.
    if (!reader.alive_bitset() || !has_norms) {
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

// Each term is gathered whole, from every source that holds it, into flat
// arrays (new doc ids, frequencies, the position stream) and written at
// once: the serializer sees the same documents, frequencies and deltas as
// one write_doc per document would give it, so the bytes are the same, but
// no reader object is built per term or document. The stored position
// deltas are exactly what the serializer wants back.
Result<void> IndexMerger::write_postings_for_field(SegmentSerializer& serializer, Field field,
                                                   std::optional<FieldNormReader> fieldnorm_reader,
                                                   const NewDocIds& new_doc_ids, TermNgramsWriter* ngrams,
                                                   TermNgramsMerger* ngrams_from_sources,
                                                   const std::atomic<bool>* cancelled) const {
  const FieldEntry& entry = schema_.get_field_entry(field);
  std::optional<IndexRecordOption> record_option = entry.field_type().get_index_record_option();
  LUMIDEX_ASSERT(record_option.has_value(),
                 "Encountered a field that is not supposed to be indexed. Have you modified the schema?");
  const bool with_positions = has_positions(*record_option);

  struct Source {
    std::shared_ptr<const InvertedIndexReader> inverted_index;
    TermListDecoder decoder;
    // The source stored positions as the merged field does: a term's stream
    // can be copied as it is.
    bool same_positions;
    DocId max_doc;
    const SourceDocIds* new_doc_ids;
    // The term infos of the store block the walk is in: terms come in
    // ordinal order, so each block is decoded once.
    std::vector<TermInfo> term_infos = {};
    uint64_t term_info_block = UINT64_MAX;

    Result<TermInfo> term_info(uint64_t term_ord) {
      const uint64_t block = term_ord / TermInfoStoreWriter::BLOCK_LEN;
      if (block != term_info_block) {
        term_info_block = UINT64_MAX;
        LUMIDEX_TRY_VOID(inverted_index->terms().term_info_store().read_block(block, term_infos));
        term_info_block = block;
      }
      const uint64_t inner = term_ord % TermInfoStoreWriter::BLOCK_LEN;
      if (inner >= term_infos.size()) {
        return std::unexpected(corrupted(fmt::format("Term ordinal {} beyond the terms of the store", term_ord)));
      }
      return term_infos[inner];
    }
  };
  std::vector<Source> sources;
  std::vector<TermStreamer> streams;
  sources.reserve(readers_.size());
  streams.reserve(readers_.size());
  for (size_t ord = 0; ord < readers_.size(); ++ord) {
    std::shared_ptr<const InvertedIndexReader> inverted_index = LUMIDEX_TRY(readers_[ord].inverted_index(field));
    const IndexRecordOption source_option = downgrade(inverted_index->record_option(), *record_option);
    if (with_positions && !has_positions(source_option)) {
      return std::unexpected(corrupted("a posting's positions do not match its term frequency"));
    }
    TermListDecoder decoder = LUMIDEX_TRY(
        TermListDecoder::open(inverted_index->postings_body(), inverted_index->positions_section(), source_option));
    streams.push_back(inverted_index->terms().stream());
    const bool same_positions = with_positions && source_option == *record_option;
    sources.push_back(
        {std::move(inverted_index), std::move(decoder), same_positions, readers_[ord].max_doc(), &new_doc_ids[ord]});
  }
  TermMerger merger(std::move(streams));

  const uint64_t num_tokens = LUMIDEX_TRY(total_num_tokens(field));
  FieldSerializer field_serializer =
      LUMIDEX_TRY(serializer.postings_serializer().new_field(field, num_tokens, std::move(fieldnorm_reader)));

  // The term being gathered; reused from term to term.
  std::vector<DocId> docs;
  std::vector<uint32_t> term_freqs;
  std::vector<uint32_t> position_deltas;
  std::vector<uint32_t> source_deltas;  // a source's whole stream, when some of its documents are deleted
  while (merger.advance()) {
    if (is_cancelled(cancelled)) return std::unexpected(cancelled_error());
    docs.clear();
    term_freqs.clear();
    position_deltas.clear();
    const std::span<const SegmentTermOrd> segment_ords = merger.segment_ords();
    // A term of one source that keeps all of its documents keeps its
    // position stream too, whatever the new doc ids: the stored bytes are
    // copied instead of unpacked and packed again (most terms of a merge
    // where one large segment takes in a few small ones).
    if (segment_ords.size() == 1 && sources[segment_ords[0].segment].same_positions) {
      Source& source = sources[segment_ords[0].segment];
      const TermInfo term_info = LUMIDEX_TRY(source.term_info(segment_ords[0].term_ord));
      const uint64_t num_positions = LUMIDEX_TRY(source.decoder.read_postings(term_info, docs, term_freqs));
      const SourceDocIds& new_ids = *source.new_doc_ids;
      bool all_kept = true;
      for (DocId& doc : docs) {
        if (doc >= source.max_doc) return std::unexpected(corrupted("postings name a document past the segment"));
        doc = new_ids.table.empty() ? doc + new_ids.base : new_ids.table[doc];
        all_kept = all_kept && doc != NO_NEW_DOC;
      }
      if (all_kept) {
        const std::span<const uint8_t> encoded =
            LUMIDEX_TRY(source.decoder.encoded_positions(term_info, num_positions));
        LUMIDEX_TRY_VOID(field_serializer.write_term_with_encoded_positions(merger.key(), docs, term_freqs, encoded));
        if (ngrams) ngrams->add_term(merger.key());
        if (ngrams_from_sources) LUMIDEX_TRY_VOID(ngrams_from_sources->add_term(segment_ords, merger.key()));
        continue;
      }
      docs.clear();
      term_freqs.clear();
    }
    for (const SegmentTermOrd& segment_ord : segment_ords) {
      Source& source = sources[segment_ord.segment];
      const TermInfo term_info = LUMIDEX_TRY(source.term_info(segment_ord.term_ord));
      const size_t first = docs.size();
      const uint64_t num_positions = LUMIDEX_TRY(source.decoder.read_postings(term_info, docs, term_freqs));
      // Frequencies read from a damaged list must not size a buffer beyond
      // what the term's position bytes can hold (at most 128 values a byte).
      const ByteRange& range = term_info.positions_range;
      if (num_positions / POSTINGS_BLOCK_LEN > (range.end > range.start ? range.end - range.start : 0)) {
        return std::unexpected(corrupted("a posting's positions do not match its term frequency"));
      }
      const std::vector<DocId>& table = source.new_doc_ids->table;
      if (table.empty()) {
        const DocId base = source.new_doc_ids->base;
        for (size_t i = first; i < docs.size(); ++i) {
          if (docs[i] >= source.max_doc) return std::unexpected(corrupted("postings name a document past the segment"));
          docs[i] += base;
        }
        const size_t at = position_deltas.size();
        position_deltas.resize(at + num_positions);
        LUMIDEX_TRY_VOID(source.decoder.read_positions(term_info, std::span(position_deltas).subspan(at)));
        continue;
      }
      // Deleted documents go, with their frequencies and positions.
      source_deltas.resize(num_positions);
      LUMIDEX_TRY_VOID(source.decoder.read_positions(term_info, source_deltas));
      size_t kept = first;
      uint64_t position = 0;
      for (size_t i = first; i < docs.size(); ++i) {
        if (docs[i] >= source.max_doc) return std::unexpected(corrupted("postings name a document past the segment"));
        const DocId new_doc = table[docs[i]];
        const uint32_t term_freq = term_freqs[i];
        const uint64_t num_doc_positions = with_positions ? term_freq : 0;
        if (new_doc != NO_NEW_DOC) {
          position_deltas.insert(position_deltas.end(), source_deltas.begin() + position,
                                 source_deltas.begin() + position + num_doc_positions);
          docs[kept] = new_doc;
          term_freqs[kept] = term_freq;
          ++kept;
        }
        position += num_doc_positions;
      }
      docs.resize(kept);
      term_freqs.resize(kept);
    }
    // Every document that held the term was deleted: the term goes.
    if (docs.empty()) continue;
    LUMIDEX_TRY_VOID(field_serializer.write_term(merger.key(), docs, term_freqs, position_deltas));
    if (ngrams) ngrams->add_term(merger.key());
    if (ngrams_from_sources) LUMIDEX_TRY_VOID(ngrams_from_sources->add_term(segment_ords, merger.key()));
  }
  if (merger.error()) return std::unexpected(*merger.error());
  LUMIDEX_TRY_VOID(field_serializer.close());
  return {};
}

Result<void> IndexMerger::write_storable_fields(StoreWriter& store_writer, const std::atomic<bool>* cancelled) const {
  for (const SegmentReader& reader : readers_) {
    if (is_cancelled(cancelled)) return std::unexpected(cancelled_error());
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
        [&](DocId doc) { return stored.has_value() && !reader.is_deleted(doc) && !is_cancelled(cancelled); },
        [&](DocId, const OwnedBytes& bytes) { stored = store_writer.store_bytes(bytes.as_slice()); }));
    LUMIDEX_TRY_VOID(stored);
    if (is_cancelled(cancelled)) return std::unexpected(cancelled_error());
  }
  return {};
}

}  // namespace lumidex
