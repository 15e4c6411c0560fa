// SegmentWriter: builds one new segment in memory from a stream of documents,
// then writes all of its files.
//
// Owned and driven by one indexing thread: documents get ids 0, 1, 2, ... in
// the order they arrive; `finalize` sorts the terms once and streams the
// field norms, postings, positions, term dictionaries and the store through
// the segment serializer. A writer dropped without `finalize` leaves its files
// incomplete; the segment is never published and garbage collection removes
// them later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/common/error.h"
#include "engine/core/segment.h"
#include "engine/fieldnorm/fieldnorms_writer.h"
#include "engine/indexer/add_operation.h"
#include "engine/indexer/postings_writer.h"
#include "engine/indexer/segment_serializer.h"
#include "engine/postings/indexing_context.h"
#include "engine/schema/schema.h"
#include "engine/schema/term.h"
#include "engine/tokenizer/text_analyzer.h"

namespace lumidex {

// Every term of the table, in increasing byte order of the whole term (field
// header first, so one field's terms form one run).
std::vector<TermToSerialize> sorted_terms(const TermHashMap& term_index);

class SegmentWriter {
 public:
  // The term table length a per-thread budget allows: the largest 2^k,
  // 10 <= k <= 19, with 2^k x 16 < budget / 3. InvalidArgument when there is
  // none (a budget below 49,155 bytes).
  static Result<size_t> initial_table_size(size_t memory_budget);
  // The term table a writer starts with: at most this many slots, doubling
  // as terms come (at a third full). A table sized for the whole budget had
  // to be allocated and cleared for every segment, also for a segment of one
  // record with a handful of terms.
  static constexpr size_t FIRST_TABLE_SIZE = 1024;

  // Opens the segment's files (no file is opened when the budget is too small).
  static Result<SegmentWriter> for_segment(size_t memory_budget, Segment segment, Schema schema);

  SegmentWriter(SegmentWriter&&) noexcept = default;
  SegmentWriter& operator=(SegmentWriter&&) noexcept = default;

  // Indexes and stores one document as document `max_doc()`. A field outside
  // the schema is a programming error (the process stops). After an error
  // (a token position that cannot be stored, a store that cannot be written)
  // part of the document may be recorded: the writer must be dropped.
  Result<void> add_document(AddOperation operation);
  uint32_t max_doc() const { return max_doc_; }
  // The figure compared with the budget: table slots, list pages, field norms
  // and the store's buffers.
  size_t mem_usage() const;
  // Writes and closes every file of the segment; gives the documents' opstamps.
  Result<std::vector<Opstamp>> finalize() &&;

 private:
  SegmentWriter(size_t table_size, SegmentSerializer serializer, Schema schema);
  Result<void> serialize_postings();
  // Records the document's gathered terms, field run by field run.
  void record_pending_terms(DocId doc);
  bool is_stored(Field field) const {
    const uint32_t id = field.field_id();
    return id < per_field_stored_.size() ? per_field_stored_[id] != 0 : schema_.get_field_entry(field).is_stored();
  }

  uint32_t max_doc_ = 0;
  std::unique_ptr<IndexingContext> ctx_;
  std::vector<std::unique_ptr<PostingsWriter>> per_field_postings_writers_;
  std::unique_ptr<SegmentSerializer> segment_serializer_;
  FieldNormsWriter fieldnorms_writer_;
  std::vector<Opstamp> doc_opstamps_;
  std::vector<TextAnalyzer> per_field_text_analyzers_;
  // Whether each field is stored, asked twice per value (a field outside the
  // schema is asked of the schema, which stops the process).
  std::vector<uint8_t> per_field_stored_;
  // Each field's token stream, restarted for every value.
  std::vector<BoxTokenStream> per_field_token_streams_;
  // Per field: some value was indexed from tokens the caller gave, so the
  // stored texts do not give the terms (recorded in the n-gram section).
  std::vector<bool> per_field_given_tokens_;
  // Buffers reused from one document to the next.
  std::vector<const FieldValue*> sorted_values_;
  std::vector<uint8_t> stored_bytes_;
  // The current document's terms, gathered over all its text fields before
  // any is recorded, and where each field's run of them ends.
  PendingTerms pending_terms_;
  struct PendingRun {
    uint32_t field_id;
    size_t end;
  };
  std::vector<PendingRun> pending_runs_;
  Term term_buffer_;
  Schema schema_;
};

}  // namespace lumidex
