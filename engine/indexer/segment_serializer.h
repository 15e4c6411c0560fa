// SegmentSerializer: the open writers of one new segment's files.
//
// Files are opened in this order: the document store (".store"), the fast
// fields (".fast", a composite file), the field norms (".fieldnorm"), then the
// term dictionary, postings and positions (".term", ".idx", ".pos"). `close`
// finishes the fast fields, then the inverted index, then writes the term
// n-gram file (".ngram") from the finished dictionary (or from the sections
// gathered while the dictionary was written), then the store; until
// then the segment's files are incomplete and the segment must not be
// published.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/common/composite_file.h"
#include "engine/common/error.h"
#include "engine/core/segment.h"
#include "engine/fieldnorm/fieldnorms_serializer.h"
#include "engine/indexer/term_ngrams_file.h"
#include "engine/postings/inverted_index_serializer.h"
#include "engine/store/store_writer.h"

namespace lumidex {

class SegmentSerializer {
 public:
  // Opens every file of the segment for writing. `is_in_merge` tells a merge
  // from indexing (only a sorted index, never used here, tells them apart).
  static Result<SegmentSerializer> for_segment(Segment segment, bool is_in_merge);

  const Segment& segment() const { return segment_; }
  StoreWriter& store_writer() { return *store_writer_; }
  CompositeWrite& fast_field_write() { return *fast_field_write_; }
  // The field-norms serializer, handed out once (it is closed by its user).
  std::optional<FieldNormsSerializer> extract_fieldnorms_serializer() {
    return std::exchange(fieldnorms_serializer_, {});
  }
  InvertedIndexSerializer& postings_serializer() { return *postings_serializer_; }
  // Memory held by the store writer's buffers.
  size_t mem_usage() const { return store_writer_->mem_usage(); }

  // The n-gram sections `close` writes instead of reading the finished term
  // dictionary back (a segment writer and a merge have every term in hand as
  // they write it); they must hold every term the dictionary gets.
  void set_gathered_term_ngrams(GatheredTermNgrams gathered) { gathered_term_ngrams_ = std::move(gathered); }

  // Finishes the fast fields, the inverted index, the term n-grams and the
  // store, in that order; the first error stops the sequence.
  Result<void> close() &&;

 private:
  SegmentSerializer(Segment segment, std::unique_ptr<StoreWriter> store_writer,
                    std::unique_ptr<CompositeWrite> fast_field_write, FieldNormsSerializer fieldnorms_serializer,
                    std::unique_ptr<InvertedIndexSerializer> postings_serializer)
      : segment_(std::move(segment)),
        store_writer_(std::move(store_writer)),
        fast_field_write_(std::move(fast_field_write)),
        fieldnorms_serializer_(std::move(fieldnorms_serializer)),
        postings_serializer_(std::move(postings_serializer)) {}

  Segment segment_;
  std::unique_ptr<StoreWriter> store_writer_;
  std::unique_ptr<CompositeWrite> fast_field_write_;
  std::optional<FieldNormsSerializer> fieldnorms_serializer_;
  std::unique_ptr<InvertedIndexSerializer> postings_serializer_;
  std::optional<GatheredTermNgrams> gathered_term_ngrams_;
};

}  // namespace lumidex
