// Postings writers: per field, turn the tokens of each document into recorder
// updates in the segment's IndexingContext, and replay the recorders into the
// postings serializer when the segment is written.
//
// A text field with indexing gets the recorder of its record option
// (basic: NothingRecorder, freq: TermFrequencyRecorder, position:
// TfAndPositionRecorder); every other field gets NothingRecorder.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/common/doc_id.h"
#include "engine/common/error.h"
#include "engine/indexer/recorder.h"
#include "engine/postings/indexing_context.h"
#include "engine/postings/inverted_index_serializer.h"
#include "engine/postings/term_hashmap.h"
#include "engine/schema/field_entry.h"
#include "engine/schema/term.h"
#include "engine/tokenizer/token_stream.h"

namespace lumidex {

// The longest token text that fits in a term key: a 16-bit key length minus
// the five header bytes and a little room.
inline constexpr size_t MAX_TOKEN_LEN = 65530;

// Per field of the current document: the tokens counted so far and the base
// position of the next value.
struct IndexingPosition {
  uint32_t num_tokens = 0;
  uint32_t end_position = 0;
};

// One term of a field, as the sorted term list of the segment gives it.
struct TermToSerialize {
  std::span<const uint8_t> term;  // full term bytes, header included
  Addr value_addr;
  UnorderedTermId unordered_term_id;
};

class PostingsWriter {
 public:
  virtual ~PostingsWriter() = default;

  // Records one occurrence of `term` at `position` in `doc`.
  virtual UnorderedTermId subscribe(DocId doc, uint32_t position, std::span<const uint8_t> term,
                                    IndexingContext& ctx) = 0;
  // Indexes every token of one value. `term_buffer` holds the field's five
  // header bytes on entry and on exit.
  void index_text(DocId doc, TokenStream& stream, Term& term_buffer, IndexingContext& ctx,
                  IndexingPosition& indexing_position);
  // Replays the recorders of the field's terms (sorted) into `serializer`.
  virtual Result<void> serialize(std::span<const TermToSerialize> terms, const IndexingContext& ctx,
                                 FieldSerializer& serializer) = 0;
  uint64_t total_num_tokens() const { return total_num_tokens_; }

 protected:
  uint64_t total_num_tokens_ = 0;
};

// The postings writer a field gets.
std::unique_ptr<PostingsWriter> postings_writer_for_field(const FieldEntry& entry);

template <typename Recorder>
class SpecializedPostingsWriter final : public PostingsWriter {
 public:
  UnorderedTermId subscribe(DocId doc, uint32_t position, std::span<const uint8_t> term,
                            IndexingContext& ctx) override {
    ++total_num_tokens_;
    MemoryArena& arena = ctx.arena;
    return ctx.term_index.mutate_or_create<Recorder>(term, [&](const Recorder* current) {
      Recorder recorder;
      if (current == nullptr) {
        recorder.new_doc(doc, arena);
      } else {
        recorder = *current;
        if (recorder.current_doc != doc) {
          recorder.close_doc(arena);
          recorder.new_doc(doc, arena);
        }
      }
      recorder.record_position(position, arena);
      return recorder;
    });
  }

  Result<void> serialize(std::span<const TermToSerialize> terms, const IndexingContext& ctx,
                         FieldSerializer& serializer) override {
    for (const TermToSerialize& term : terms) {
      Recorder recorder = ctx.term_index.read_value<Recorder>(term.value_addr);
      auto ordinal = serializer.new_term(term.term.subspan(Term::VALUE_OFFSET), recorder.term_doc_freq());
      if (!ordinal) return std::unexpected(std::move(ordinal).error());
      auto replayed = recorder.serialize(ctx.arena, serializer, buffers_);
      if (!replayed) return replayed;
      auto closed = serializer.close_term();
      if (!closed) return closed;
    }
    return {};
  }

 private:
  ReplayBuffers buffers_;
};

}  // namespace lumidex
