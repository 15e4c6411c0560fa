/*
 * Opens a segment's files in one pass, then builds readers for single fields on demand. `open`
 * fills a local reader step by step, and a failing step returns its error at once, so no caller
 * sees a half-filled reader. `inverted_index` later cuts one field's sections out of the term,
 * postings and positions composites and keeps the result in the cache that copies share. The norm
 * and n-gram lookups do not use that cache and go back to their files' readers at each call.
 */
#include "engine/core/segment_reader.h"

#include <mutex>

#include "engine/common/diagnostic.h"
#include "engine/common/log.h"
#include "engine/common/try.h"
#include "engine/termdict/term_dictionary.h"

namespace lumidex {
namespace {

constexpr const char* TARGET = "lumidex::core::segment_reader";

// Merges two failures, opening the file and parsing its table, into one Result. `open` handles
// positions without it because there only the first failure may be passed over.
Result<CompositeFile> open_composite(const Segment& segment, SegmentFileKind kind) {
  FileSlice file = LUMIDEX_TRY(segment.open_read(kind));
  return LUMIDEX_TRY(CompositeFile::open(file));
}

}  // namespace

Result<SegmentReader> SegmentReader::open(const Segment& segment) {
  SegmentReader reader(segment.schema(), segment.meta());
  reader.tokenizers_ = segment.index().tokenizers();
  reader.termdict_composite_ = LUMIDEX_TRY(open_composite(segment, SegmentFileKind::Terms));
  reader.store_file_ = LUMIDEX_TRY(segment.open_read(SegmentFileKind::Store));
  reader.postings_composite_ = LUMIDEX_TRY(open_composite(segment, SegmentFileKind::Postings));
  // A segment whose fields record no positions may have no positions file.
  if (auto positions = segment.open_read(SegmentFileKind::Positions)) {
    // A positions file that opens but has a bad table still fails the open. Without the file the
    // composite keeps its default state, and `inverted_index` reports the lack when a field needs
    // its section.
    reader.positions_composite_ = LUMIDEX_TRY(CompositeFile::open(*positions));
  }
  reader.fast_fields_ = LUMIDEX_TRY(open_composite(segment, SegmentFileKind::FastFields));
  FileSlice fieldnorms = LUMIDEX_TRY(segment.open_read(SegmentFileKind::FieldNorms));
  reader.fieldnorm_readers_ = LUMIDEX_TRY(FieldNormReaders::open(fieldnorms));
  // Segments written before the n-gram side index existed have no such file.
  const std::filesystem::path ngrams_path = segment.relative_path(SegmentFileKind::TermNgrams);
  // Asking for existence first keeps absence apart from failure: a file that is there but cannot
  // be opened is an error.
  if (LUMIDEX_TRY(segment.index().directory().exists(ngrams_path))) {
    reader.term_ngrams_composite_ = LUMIDEX_TRY(open_composite(segment, SegmentFileKind::TermNgrams));
  }
  reader.max_doc_ = segment.meta().max_doc();
  reader.num_docs_ = reader.max_doc_;
  if (segment.meta().has_deletes()) {
    FileSlice deletes = LUMIDEX_TRY(segment.open_read(SegmentFileKind::Delete));
    OwnedBytes bytes = LUMIDEX_TRY(deletes.read_bytes());
    // `max_doc_` must be set by now, because the bitset's length is checked against it. With 3
    // documents and one deleted, `max_doc_` stays 3 while `num_docs_` drops to 2.
    reader.alive_bitset_ = LUMIDEX_TRY(AliveBitSet::open(std::move(bytes), reader.max_doc_));
    reader.num_docs_ = reader.alive_bitset_->num_alive_docs();
  }
  return reader;
}

Result<std::optional<TermNgrams>> SegmentReader::term_ngrams(Field field) const {
  if (!term_ngrams_composite_) return std::nullopt;
  std::optional<FileSlice> section = term_ngrams_composite_->open_read(field);
  if (!section) return std::nullopt;
  return LUMIDEX_TRY(TermNgrams::open(*section));
}

Result<std::shared_ptr<const InvertedIndexReader>> SegmentReader::inverted_index(Field field) const {
  {
    // Shared, so lookups run side by side. The block releases it before the slow opening below and
    // before the exclusive lock, which this thread could not take while still holding the shared
    // one.
    std::shared_lock lock(cache_->mutex);
    auto it = cache_->readers.find(field.field_id());
    if (it != cache_->readers.end()) return it->second;
  }
  const FieldEntry& entry = schema_.get_field_entry(field);
  std::optional<IndexRecordOption> record_option = entry.field_type().get_index_record_option();
  if (!entry.is_indexed()) LUMIDEX_WARN(TARGET, "Field {} does not seem indexed.", debug_str(entry.name()));

  std::optional<FileSlice> postings = postings_composite_.open_read(field);
  // Tested before the other sections are looked up, so a missing dictionary or positions section
  // counts as corruption only for an indexed field that has postings.
  if (!postings || !entry.is_indexed()) {
    return std::make_shared<const InvertedIndexReader>(
        InvertedIndexReader::empty(record_option.value_or(IndexRecordOption::Basic)));
  }
  std::optional<FileSlice> termdict = termdict_composite_.open_read(field);
  if (!termdict) {
    return std::unexpected(DataCorruption::comment_only("Failed to open field " + debug_str(entry.name()) +
                                                        "'s term dictionary in the composite file. Has the "
                                                        "schema been modified?"));
  }
  std::optional<FileSlice> positions = positions_composite_.open_read(field);
  if (!positions) {
    return std::unexpected(DataCorruption::comment_only("Failed to open field " + debug_str(entry.name()) +
                                                        "'s positions in the composite file. Has the schema "
                                                        "been modified?"));
  }
  TermDictionary dictionary = LUMIDEX_TRY(TermDictionary::open(*termdict));
  auto reader = std::make_shared<const InvertedIndexReader>(
      LUMIDEX_TRY(InvertedIndexReader::open(std::move(dictionary), *postings, *positions, *record_option)));
  // Two threads may build the same reader at once; either result is valid
  // and the later one stays.
  std::unique_lock lock(cache_->mutex);
  // Replacing an entry leaves earlier callers unharmed, since their shared_ptr keeps the older
  // reader alive.
  cache_->readers[field.field_id()] = reader;
  return reader;
}

Result<FieldNormReader> SegmentReader::get_fieldnorms_reader(Field field) const {
  // A failed read returns here; an empty optional means the field has no norms and becomes the
  // schema error below.
  std::optional<FieldNormReader> reader = LUMIDEX_TRY(fieldnorm_readers_->field_reader(field, max_doc_));
  if (!reader) {
    return std::unexpected(LumidexError::schema_error("Field norm not found for field " +
                                                      debug_str(schema_.get_field_name(field)) +
                                                      ". Was the field set to record norm during indexing?"));
  }
  return std::move(*reader);
}

}  // namespace lumidex
