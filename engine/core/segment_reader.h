// SegmentReader: the opened files of one segment.
//
// Opening maps the segment's files and parses only the composite-file tables
// and headers; a field's term dictionary and postings are opened the first
// time a query asks for that field and then cached for the reader's life.
// Copies share the files, the cache and the segment meta, which keeps the
// segment's files safe from garbage collection while any copy lives.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ranges>
#include <shared_mutex>
#include <unordered_map>

#include "engine/common/composite_file.h"
#include "engine/common/doc_id.h"
#include "engine/common/error.h"
#include "engine/common/file_slice.h"
#include "engine/core/alive_bitset.h"
#include "engine/core/segment.h"
#include "engine/fieldnorm/fieldnorm_reader.h"
#include "engine/postings/inverted_index_reader.h"
#include "engine/schema/schema.h"
#include "engine/termdict/term_ngrams.h"
#include "engine/tokenizer/tokenizer_manager.h"

namespace lumidex {

class SegmentReader {
 public:
  // Opens, in this order, the terms, store, postings, positions (missing:
  // no positions at all), fast-field and field-norm files, the term n-gram
  // file (missing: searched without it), and the deletes file when the meta
  // has deletes. Any other failure fails the open.
  static Result<SegmentReader> open(const Segment& segment);

  uint32_t max_doc() const { return max_doc_; }
  uint32_t num_docs() const { return num_docs_; }
  const std::optional<AliveBitSet>& alive_bitset() const { return alive_bitset_; }
  bool is_deleted(DocId doc) const { return alive_bitset_ && alive_bitset_->is_deleted(doc); }
  // The documents that are not deleted, in increasing order.
  auto doc_ids_alive() const {
    return std::views::iota(DocId{0}, max_doc_) | std::views::filter([this](DocId doc) { return !is_deleted(doc); });
  }

  // The field's term dictionary and postings. A field no document of the
  // segment has, or that is not indexed, gets an empty reader (not cached).
  Result<std::shared_ptr<const InvertedIndexReader>> inverted_index(Field field) const;
  // SchemaError when the segment has no norms for the field.
  Result<FieldNormReader> get_fieldnorms_reader(Field field) const;
  // The field's term trigrams; nothing when the segment has no n-gram file
  // or no section for the field.
  Result<std::optional<TermNgrams>> term_ngrams(Field field) const;

  const SegmentId& segment_id() const { return meta_.id(); }
  const SegmentMeta& meta() const { return meta_; }
  std::optional<Opstamp> delete_opstamp() const { return meta_.delete_opstamp(); }
  const Schema& schema() const { return schema_; }
  // The index's analyzers, by the names the schema's text fields give.
  const TokenizerManager& tokenizers() const { return tokenizers_; }
  // The store file without its footer, and the fast-field file (read by merging).
  const FileSlice& store_file() const { return store_file_; }
  const CompositeFile& fast_fields() const { return fast_fields_; }

 private:
  struct InvertedIndexCache {
    std::shared_mutex mutex;  // guards `readers`
    std::unordered_map<uint32_t, std::shared_ptr<const InvertedIndexReader>> readers;
  };

  SegmentReader(Schema schema, SegmentMeta meta) : schema_(std::move(schema)), meta_(std::move(meta)) {}

  std::shared_ptr<InvertedIndexCache> cache_ = std::make_shared<InvertedIndexCache>();
  uint32_t max_doc_ = 0;
  uint32_t num_docs_ = 0;
  CompositeFile termdict_composite_;
  CompositeFile postings_composite_;
  CompositeFile positions_composite_;
  CompositeFile fast_fields_;
  std::optional<CompositeFile> term_ngrams_composite_;
  std::optional<FieldNormReaders> fieldnorm_readers_;
  FileSlice store_file_;
  std::optional<AliveBitSet> alive_bitset_;
  Schema schema_;
  SegmentMeta meta_;
  TokenizerManager tokenizers_;
};

}  // namespace lumidex
