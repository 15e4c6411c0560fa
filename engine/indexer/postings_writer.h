// Postings writers: per field, turn the tokens of each document into recorder
// updates in the segment's IndexingContext, and replay the recorders into the
// postings serializer when the segment is written.
//
// A text field with indexing gets the recorder of its record option
// (basic: NothingRecorder, freq: TermFrequencyRecorder, position:
// TfAndPositionRecorder); every other field gets NothingRecorder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/common/doc_id.h"
#include "engine/common/error.h"
#include "engine/indexer/recorder.h"
#include "engine/postings/indexing_context.h"
#include "engine/postings/inverted_index_serializer.h"
#include "engine/postings/term_hashmap.h"
#include "engine/schema/document.h"
#include "engine/schema/field_entry.h"
#include "engine/schema/schema.h"
#include "engine/schema/term.h"
#include "engine/tokenizer/token_stream.h"

namespace lumidex {

// The longest token text that fits in a term key: a 16-bit key length minus
// the five header bytes and a little room.
inline constexpr size_t MAX_TOKEN_LEN = 65530;

// The largest position a token can have. Positions are recorded as
// position + 1 in 32 bits, where 0 ends a document's list: 2^32 - 1 would
// wrap to that marker, and anything larger would be cut.
inline constexpr uint64_t MAX_POSITION = uint64_t{UINT32_MAX} - 1;

// Per field of the current document: the tokens counted so far and the base
// position of the next value (UINT32_MAX once no further position fits).
struct IndexingPosition {
  uint32_t num_tokens = 0;
  uint32_t end_position = 0;
};

// Places the tokens of one value: a token goes at the value's base plus its
// own position, never below the token before it (positions of one term in
// one document are delta-encoded, so they must never decrease), and the next
// value starts one past the end of the last token.
class ValuePositions {
 public:
  explicit ValuePositions(uint32_t base) : base_(base), floor_(base), end_(base) {}

  // The token's position, or nothing when it would be beyond MAX_POSITION.
  std::optional<uint32_t> place(const Token& token) {
    if (base_ > MAX_POSITION || token.position > MAX_POSITION - base_) return std::nullopt;
    const uint64_t start = std::max(floor_, base_ + token.position);
    floor_ = start;
    end_ = start + std::min<uint64_t>(token.position_length, UINT32_MAX);
    return static_cast<uint32_t>(start);
  }
  // The base of the field's next value, saturated at UINT32_MAX, where no
  // token can be placed.
  uint32_t next_base() const { return static_cast<uint32_t>(std::min<uint64_t>(end_ + 1, UINT32_MAX)); }
  // InvalidArgument for `token`, which `place` refused.
  LumidexError refused(const Token& token) const;

 private:
  uint64_t base_;
  uint64_t floor_;
  uint64_t end_;
};

// Refuses a document whose pre-tokenized values hold a token that indexing
// could not give a storable position. Analyzed text values count as holding
// no token (they never get near the limit), so a document this accepts may
// still be refused by `index_text`, but never the other way round. Costs one
// pass over the values when the document holds no pre-tokenized text.
Result<void> check_pre_tokenized_positions(const Schema& schema, const Document& document);

// One term of a field, as the sorted term list of the segment gives it.
struct TermToSerialize {
  std::span<const uint8_t> term;  // full term bytes, header included
  Addr value_addr;
  UnorderedTermId unordered_term_id;
};

// The terms of one document, gathered and hashed before any is recorded: a
// term table far larger than the cache costs a miss per new or rare term,
// and asking for all of a document's slots at once lets those misses
// overlap instead of coming one after another.
struct PendingTerm {
  uint32_t start;  // of the term's bytes in PendingTerms::bytes
  uint32_t len;
  uint32_t hash;
  uint32_t position;
};
struct PendingTerms {
  std::vector<uint8_t> bytes;  // the full terms, header included, one after another
  std::vector<PendingTerm> terms;

  void clear() {
    bytes.clear();
    terms.clear();
  }
  std::span<const uint8_t> term(const PendingTerm& pending) const {
    return {bytes.data() + pending.start, pending.len};
  }
};

class PostingsWriter {
 public:
  virtual ~PostingsWriter() = default;

  // Records one occurrence of `term` at `position` in `doc`.
  virtual UnorderedTermId subscribe(DocId doc, uint32_t position, std::span<const uint8_t> term,
                                    IndexingContext& ctx) = 0;
  // Appends every token of one value to `out` as a term of the field whose
  // five header bytes `header` holds, with its position and hash, and
  // prefetches its first slot. A token whose position cannot be stored
  // (beyond MAX_POSITION) is InvalidArgument; the tokens before it are in
  // `out`, to be recorded before the segment writer is dropped.
  static Result<void> gather_text(TokenStream& stream, std::span<const uint8_t> header, const TermHashMap& term_index,
                                  IndexingPosition& indexing_position, PendingTerms& out);
  // Records the gathered terms [from, to) of `pending`, all of this field,
  // as occurrences in `doc`.
  virtual void record(DocId doc, const PendingTerms& pending, size_t from, size_t to, IndexingContext& ctx) = 0;
  // Indexes every token of one value: gather_text, then record. `term_buffer`
  // holds the field's five header bytes on entry and on exit. A token whose
  // position cannot be stored is InvalidArgument; the tokens before it are
  // recorded already, so the segment writer must then be dropped.
  Result<void> index_text(DocId doc, TokenStream& stream, Term& term_buffer, IndexingContext& ctx,
                          IndexingPosition& indexing_position);
  // Replays the recorders of the field's terms (sorted) into `serializer`.
  virtual Result<void> serialize(std::span<const TermToSerialize> terms, const IndexingContext& ctx,
                                 FieldSerializer& serializer) = 0;
  uint64_t total_num_tokens() const { return total_num_tokens_; }

 protected:
  uint64_t total_num_tokens_ = 0;

 private:
  PendingTerms scratch_;
};

// The postings writer a field gets.
std::unique_ptr<PostingsWriter> postings_writer_for_field(const FieldEntry& entry);

template <typename Recorder>
class SpecializedPostingsWriter final : public PostingsWriter {
 public:
  UnorderedTermId subscribe(DocId doc, uint32_t position, std::span<const uint8_t> term,
                            IndexingContext& ctx) override {
    return subscribe_hashed(doc, position, term, TermHashMap::hash_of(term), ctx);
  }

  void record(DocId doc, const PendingTerms& pending, size_t from, size_t to, IndexingContext& ctx) override {
    // The slots were asked for when the terms were gathered; by now they have
    // mostly landed, so a few terms ahead the key record a slot names is
    // asked for, and a little later the end of that term's list, where its
    // recorder writes next.
    constexpr size_t KEY_AHEAD = 4;
    constexpr size_t LIST_AHEAD = 2;
    const std::span<const PendingTerm> terms(pending.terms);
    for (size_t i = from; i < std::min(to, from + KEY_AHEAD); ++i) ctx.term_index.prefetch_key(terms[i].hash);
    for (size_t i = from; i < std::min(to, from + LIST_AHEAD); ++i) prefetch_list_end(pending, terms[i], ctx);
    for (size_t i = from; i < to; ++i) {
      if (i + KEY_AHEAD < terms.size()) ctx.term_index.prefetch_key(terms[i + KEY_AHEAD].hash);
      // Only within the run: another field's terms hold other recorders.
      if (i + LIST_AHEAD < to) prefetch_list_end(pending, terms[i + LIST_AHEAD], ctx);
      subscribe_hashed(doc, terms[i].position, pending.term(terms[i]), terms[i].hash, ctx);
    }
  }

  // The value is read only once the key is known to be this one, a term of
  // this writer's field.
  static void prefetch_list_end(const PendingTerms& pending, const PendingTerm& term, const IndexingContext& ctx) {
    if (const std::optional<Addr> value_addr = ctx.term_index.value_addr_in_first_slot(pending.term(term), term.hash)) {
      const Addr tail = ctx.term_index.read_value<Recorder>(*value_addr).stack.tail;
      if (tail != NULL_ADDR) ctx.arena.prefetch(tail);
    }
  }

  UnorderedTermId subscribe_hashed(DocId doc, uint32_t position, std::span<const uint8_t> term, uint32_t hash,
                                   IndexingContext& ctx) {
    ++total_num_tokens_;
    MemoryArena& arena = ctx.arena;
    return ctx.term_index.mutate_or_create_hashed<Recorder>(term, hash, [&](const Recorder* current) {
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
    // The terms come in byte order, so their records lie all over the
    // table's arena: each is asked for some terms ahead of its turn.
    constexpr size_t AHEAD = 16;
    const MemoryArena& heap = ctx.term_index.heap();
    for (size_t i = 0; i < std::min(AHEAD, terms.size()); ++i) heap.prefetch(terms[i].value_addr);
    for (size_t i = 0; i < terms.size(); ++i) {
      if (i + AHEAD < terms.size()) heap.prefetch(terms[i + AHEAD].value_addr);
      const TermToSerialize& term = terms[i];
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
