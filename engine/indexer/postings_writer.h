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
    // asked for, and a little later the term is looked up in its first slot
    // and the end of its list, where its recorder writes next, asked for.
    // That look-up is kept for the term's turn: a key record never moves and
    // is never removed (the table growing in between moves slots only), so
    // a term found then is updated in place without probing again.
    constexpr size_t KEY_AHEAD = 4;
    constexpr size_t LIST_AHEAD = 2;
    constexpr size_t RING = 4;  // more than LIST_AHEAD look-ups in flight
    static_assert(RING > LIST_AHEAD);
    Addr found[RING];
    const std::span<const PendingTerm> terms(pending.terms);
    for (size_t i = from; i < std::min(to, from + KEY_AHEAD); ++i) ctx.term_index.prefetch_key(terms[i].hash);
    for (size_t i = from; i < std::min(to, from + LIST_AHEAD); ++i)
      found[i % RING] = look_ahead(pending, terms[i], ctx);
    MemoryArena& arena = ctx.arena;
    for (size_t i = from; i < to; ++i) {
      if (i + KEY_AHEAD < terms.size()) ctx.term_index.prefetch_key(terms[i + KEY_AHEAD].hash);
      // Only within the run: another field's terms hold other recorders.
      if (i + LIST_AHEAD < to) found[(i + LIST_AHEAD) % RING] = look_ahead(pending, terms[i + LIST_AHEAD], ctx);
      const Addr value_addr = found[i % RING];
      if (value_addr == NULL_ADDR) {
        subscribe_hashed(doc, terms[i].position, pending.term(terms[i]), terms[i].hash, ctx);
        continue;
      }
      ++total_num_tokens_;
      const Recorder current = ctx.term_index.read_value<Recorder>(value_addr);
      ctx.term_index.write_value(value_addr, updated(&current, doc, terms[i].position, arena));
    }
  }

  // The value address of the term when its first slot holds it (NULL_ADDR
  // otherwise), and a cache hint for the end of its list. The value is read
  // only once the key is known to be this one, a term of this writer's field.
  static Addr look_ahead(const PendingTerms& pending, const PendingTerm& term, const IndexingContext& ctx) {
    const std::optional<Addr> value_addr = ctx.term_index.value_addr_in_first_slot(pending.term(term), term.hash);
    if (!value_addr) return NULL_ADDR;
    const Addr tail = ctx.term_index.read_value<Recorder>(*value_addr).stack.tail;
    if (tail != NULL_ADDR) ctx.arena.prefetch(tail);
    return *value_addr;
  }

  // The recorder after one occurrence at `position` in `doc`; `current` is
  // null for a new term.
  static Recorder updated(const Recorder* current, DocId doc, uint32_t position, MemoryArena& arena) {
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
  }

  UnorderedTermId subscribe_hashed(DocId doc, uint32_t position, std::span<const uint8_t> term, uint32_t hash,
                                   IndexingContext& ctx) {
    ++total_num_tokens_;
    MemoryArena& arena = ctx.arena;
    return ctx.term_index.mutate_or_create_hashed<Recorder>(
        term, hash, [&](const Recorder* current) { return updated(current, doc, position, arena); });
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
