// IndexMerger: writes one segment holding the live documents of several.
//
// The merged segment is the concatenation of the sources' live documents:
// the first source's in their old order, then the second's, and so on, so
// new doc id n is the n-th entry of the doc id mapping. Field norms are
// copied through that mapping, postings are merged term by term (a term only
// deleted documents held disappears), and stored documents are copied one by
// one or, for large untouched stores, stacked block by block.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/common/doc_id.h"
#include "engine/common/error.h"
#include "engine/core/index_settings.h"
#include "engine/core/segment.h"
#include "engine/core/segment_reader.h"
#include "engine/fieldnorm/fieldnorm_reader.h"
#include "engine/indexer/segment_serializer.h"
#include "engine/schema/schema.h"

namespace lumidex {

class TermNgramsMerger;
class TermNgramsWriter;

// Where a document of the merged segment comes from.
struct DocAddressInSource {
  DocId doc_id = 0;
  uint32_t segment_ord = 0;
  bool operator==(const DocAddressInSource&) const = default;
};

struct SegmentDocIdMapping {
  std::vector<DocAddressInSource> new_doc_id_to_old;
  // Always true: index sorting, which would reorder documents, is not used.
  bool is_trivial = true;
};

class IndexMerger {
 public:
  // A merged segment must stay below this many documents.
  static constexpr uint64_t MAX_DOC_LIMIT = uint64_t{1} << 31;
  // Stores with fewer blocks than this are recompressed rather than stacked,
  // so a stream of small merges does not leave a store of tiny blocks.
  static constexpr size_t MIN_BLOCKS_TO_STACK = 6;

  // Opens a reader per source with live documents; the others are left out.
  static Result<IndexMerger> open(Schema schema, IndexSettings settings, const std::vector<Segment>& segments);
  // InvalidArgument when `num_docs` documents would exceed the limit.
  static Result<void> check_max_doc(uint64_t num_docs);

  // Writes every file of the merged segment and closes the serializer;
  // returns the number of documents written. Once `cancelled` (when given)
  // is true, stops at the next field, term or stored block with the error
  // `cancelled_error()`, leaving the files unfinished.
  Result<uint32_t> write(SegmentSerializer serializer, const std::atomic<bool>* cancelled = nullptr) const;
  // SystemError "The merge was cancelled".
  static LumidexError cancelled_error();

  uint32_t max_doc() const { return max_doc_; }
  const std::vector<SegmentReader>& readers() const { return readers_; }
  // Where each document of the merged segment comes from. `write` follows
  // this order without building the list.
  SegmentDocIdMapping get_doc_id_mapping() const;

 private:
  IndexMerger(Schema schema, IndexSettings settings, std::vector<SegmentReader> readers, uint32_t max_doc)
      : schema_(std::move(schema)), settings_(std::move(settings)), readers_(std::move(readers)), max_doc_(max_doc) {}

  // Where a source's documents go: doc + `base` when it has no deletes (no
  // table), else `table[doc]`, TERMINATED for a deleted document.
  struct SourceDocIds {
    DocId base = 0;
    std::vector<DocId> table;
  };
  using NewDocIds = std::vector<SourceDocIds>;
  NewDocIds new_doc_ids() const;

  Result<void> write_fieldnorms(SegmentSerializer& serializer, const std::atomic<bool>* cancelled) const;
  Result<void> write_postings(SegmentSerializer& serializer, const FieldNormReaders& fieldnorm_readers,
                              const NewDocIds& new_doc_ids, const std::atomic<bool>* cancelled) const;
  // Also hands every term written to `ngrams` and its holders to
  // `ngrams_from_sources`, when given.
  Result<void> write_postings_for_field(SegmentSerializer& serializer, Field field,
                                        std::optional<FieldNormReader> fieldnorm_reader, const NewDocIds& new_doc_ids,
                                        TermNgramsWriter* ngrams, TermNgramsMerger* ngrams_from_sources,
                                        const std::atomic<bool>* cancelled) const;
  // The builder of the field's n-gram section from the sources' sections;
  // nothing when some source holding terms of the field has none, when
  // rebuilding from the merged terms costs less (sources of a size) or the
  // sources hold too many terms. A section that does not match its
  // source's dictionary is corrupted data.
  Result<std::optional<TermNgramsMerger>> source_term_ngrams(Field field) const;
  // Whether every source's n-gram section of the field says that its stored
  // texts give its terms (the merged segment's then do too).
  Result<bool> sources_stored_text_gives_terms(Field field) const;
  Result<uint64_t> total_num_tokens(Field field) const;
  Result<void> write_storable_fields(StoreWriter& store_writer, const std::atomic<bool>* cancelled) const;

  Schema schema_;
  IndexSettings settings_;
  std::vector<SegmentReader> readers_;
  uint32_t max_doc_;
};

}  // namespace lumidex
