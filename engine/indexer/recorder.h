// Postings recorders: the fixed-size value the term table keeps after each
// term key while a segment is built in memory. Each appends VInt-encoded
// numbers to its own ExpUnrolledLinkedList in the context's list arena:
//
//   recorder                 size  list content per document d
//   NothingRecorder          32    d
//   TermFrequencyRecorder    40    d, tf          (tf of the last document absent)
//   TfAndPositionRecorder    36    d, p+1 ..., 0  (the last document's 0 absent)
//
// The last document of a term is never left, so its closing data is missing
// from the list: replay takes the last frequency from `current_tf` and lets
// the last document's positions run to the end of the list.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/common/doc_id.h"
#include "engine/common/error.h"
#include "engine/postings/exp_unrolled_linked_list.h"
#include "engine/postings/inverted_index_serializer.h"
#include "engine/postings/memory_arena.h"

namespace lumidex {

// Buffers reused across the terms of one field while replaying.
struct ReplayBuffers {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> deltas;
};

struct NothingRecorder {
  ExpUnrolledLinkedList stack;
  DocId current_doc = 0;

  void new_doc(DocId doc, MemoryArena& arena) {
    current_doc = doc;
    ExpUnrolledLinkedListWriter::write_u32_vint(stack, arena, doc);
  }
  void record_position(uint32_t, MemoryArena&) {}
  void close_doc(MemoryArena&) {}
  uint32_t term_doc_freq() const { return 0; }
  Result<void> serialize(const MemoryArena& arena, FieldSerializer& serializer, ReplayBuffers& buffers) const;
};
static_assert(sizeof(NothingRecorder) == 32);

struct TermFrequencyRecorder {
  ExpUnrolledLinkedList stack;
  DocId current_doc = 0;
  uint32_t current_tf = 0;
  uint32_t doc_freq = 0;

  void new_doc(DocId doc, MemoryArena& arena) {
    ++doc_freq;
    current_doc = doc;
    ExpUnrolledLinkedListWriter::write_u32_vint(stack, arena, doc);
  }
  void record_position(uint32_t, MemoryArena&) { ++current_tf; }
  void close_doc(MemoryArena& arena) {
    ExpUnrolledLinkedListWriter::write_u32_vint(stack, arena, current_tf);
    current_tf = 0;
  }
  uint32_t term_doc_freq() const { return doc_freq; }
  Result<void> serialize(const MemoryArena& arena, FieldSerializer& serializer, ReplayBuffers& buffers) const;
};
static_assert(sizeof(TermFrequencyRecorder) == 40);

struct TfAndPositionRecorder {
  ExpUnrolledLinkedList stack;
  DocId current_doc = 0;
  uint32_t doc_freq = 0;

  void new_doc(DocId doc, MemoryArena& arena) {
    current_doc = doc;
    ++doc_freq;
    ExpUnrolledLinkedListWriter::write_u32_vint(stack, arena, doc);
  }
  // Stored as p + 1 so that 0 can end a document's positions.
  void record_position(uint32_t position, MemoryArena& arena) {
    ExpUnrolledLinkedListWriter::write_u32_vint(stack, arena, position + 1);
  }
  void close_doc(MemoryArena& arena) { ExpUnrolledLinkedListWriter::write_u32_vint(stack, arena, 0); }
  uint32_t term_doc_freq() const { return doc_freq; }
  Result<void> serialize(const MemoryArena& arena, FieldSerializer& serializer, ReplayBuffers& buffers) const;
};
static_assert(sizeof(TfAndPositionRecorder) == 36);

}  // namespace lumidex
