#include "engine/query/automaton_weight.h"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <utility>
#include <vector>

#include "engine/common/try.h"
#include "engine/fieldnorm/fieldnorm_reader.h"
#include "engine/query/bitset_doc_set.h"
#include "engine/query/const_scorer.h"
#include "engine/query/every_term.h"

namespace lumidex {

namespace {

// Adds the documents of postings lists to a bit set, reading every list
// through one set of block buffers.
class PostingsAdder {
 public:
  // The documents of one postings list in [from, to), added to `docs`. Every
  // document of a block looked at is checked against `max_doc`; reading
  // stops at the first block that starts at or past `to`.
  Result<void> add(const InvertedIndexReader& reader, const TermInfo& term_info, uint32_t from, uint32_t to,
                   uint32_t max_doc, BitSet& docs) {
    LUMIDEX_TRY_VOID(reader.reset_block_postings(term_info, IndexRecordOption::Basic, postings_));
    for (std::span<const uint32_t> block = postings_.docs(); !block.empty() && block.front() < to;
         block = postings_.docs()) {
      for (uint32_t doc : block) {
        if (doc >= max_doc) [[unlikely]] {
          return std::unexpected(DataCorruption::comment_only(
              fmt::format("Postings name document {} in a segment of {} documents", doc, max_doc)));
        }
        if (doc >= from && doc < to) docs.insert(doc);
      }
      postings_.advance();
    }
    return {};
  }

 private:
  BlockSegmentPostings postings_ = BlockSegmentPostings::empty();
};

// The TermInfos of the terms `automaton` accepts, in term order: from the
// trigram lists when `plan` and the segment's n-grams allow, else by the walk.
Result<std::vector<TermInfo>> accepted_terms(const SegmentReader& segment, Field field,
                                             const InvertedIndexReader& reader,
                                             std::shared_ptr<const TermAutomaton> automaton,
                                             const std::optional<TrigramPlan>& plan) {
  if (plan) {
    std::optional<TermNgrams> ngrams = LUMIDEX_TRY(segment.term_ngrams(field));
    if (ngrams) {
      auto accepted = LUMIDEX_TRY(trigram_accepted_terms(reader.terms(), *ngrams, *plan, *automaton));
      if (accepted) return std::move(*accepted);
    }
  }
  std::vector<TermInfo> accepted;
  TermStreamer terms = reader.terms().search(std::move(automaton));
  while (terms.advance()) accepted.push_back(LUMIDEX_TRY(terms.value()));
  if (terms.error()) return std::unexpected(*terms.error());
  return accepted;
}

// The field norms of `field` when `automaton` accepts every term of the
// field in the segment: then a document matches exactly when it holds a
// token of the field, that is when its norm is not 0, and no postings need
// reading. Nothing otherwise, or when the field keeps no norms. How that is
// decided, mostly without reading a term: every_term.h.
Result<std::optional<FieldNormReader>> norms_if_every_term_accepted(
    const SegmentReader& reader, Field field, const InvertedIndexReader& inverted_index,
    const std::shared_ptr<const TermAutomaton>& automaton) {
  if (!reader.schema().get_field_entry(field).has_fieldnorms()) return std::nullopt;
  // The n-gram section, where the segment has one, gives the field's
  // alphabet without a pass over the whole transducer.
  const std::optional<TermNgrams> ngrams = LUMIDEX_TRY(reader.term_ngrams(field));
  if (!LUMIDEX_TRY(accepts_every_term(inverted_index.terms(), automaton, ngrams ? &*ngrams : nullptr))) {
    return std::nullopt;
  }
  Result<FieldNormReader> norms = reader.get_fieldnorms_reader(field);
  // A segment without the field's norms is read the plain way.
  if (!norms) return std::nullopt;
  return std::move(*norms);
}

// Adds the documents in [from, to) whose norm is not 0.
void add_documents_with_tokens(const FieldNormReader& norms, uint32_t from, uint32_t to, BitSet& docs) {
  for (uint32_t doc = from; doc < to; ++doc) {
    if (norms.norm_id(doc) != 0) docs.insert(doc);
  }
}

// Calls back for the documents of `docs` in [from, to) in order while their
// score passes the threshold. False once the threshold stops every further
// document.
bool emit(const BitSet& docs, uint32_t from, uint32_t to, Score score, Score& threshold,
          const PruningCallback& callback) {
  for (size_t index = from / 64; index < docs.num_words() && index * 64 < to; ++index) {
    uint64_t word = docs.word(index);
    while (word != 0) {
      const DocId doc = static_cast<DocId>(index * 64 + static_cast<size_t>(std::countr_zero(word)));
      word &= word - 1;
      if (doc < from) continue;
      if (doc >= to) return true;
      if (!(score > threshold)) return false;
      threshold = callback(doc, score);
    }
  }
  return score > threshold;
}

}  // namespace

Result<BitSet> automaton_matches(const InvertedIndexReader& reader, std::shared_ptr<const TermAutomaton> automaton,
                                 uint32_t max_doc) {
  BitSet docs = BitSet::with_max_value(max_doc);
  PostingsAdder adder;
  TermStreamer terms = reader.terms().search(std::move(automaton));
  while (terms.advance()) {
    TermInfo term_info = LUMIDEX_TRY(terms.value());
    LUMIDEX_TRY_VOID(adder.add(reader, term_info, 0, max_doc, max_doc, docs));
  }
  if (terms.error()) return std::unexpected(*terms.error());
  return docs;
}

Result<void> AutomatonWeight::for_each_pruning(Score threshold, const SegmentReader& reader,
                                               const PruningCallback& callback) const {
  constexpr Score SCORE = 1.0f;  // the score of `scorer(reader, 1.0f)`
  // No document can pass: nothing to read (a later segment of a search whose
  // first segments already filled the result).
  if (!(SCORE > threshold)) return {};
  std::shared_ptr<const InvertedIndexReader> inverted_index = LUMIDEX_TRY(reader.inverted_index(field_));
  const uint32_t max_doc = reader.max_doc();
  std::optional<FieldNormReader> norms =
      LUMIDEX_TRY(norms_if_every_term_accepted(reader, field_, *inverted_index, automaton_));
  // Every hit scores alike, so a collector that keeps the best hits is
  // usually full within the first documents: those are gathered first,
  // reading only the first blocks of each list, and the rest only if the
  // collector still takes documents. The dictionary is walked once.
  std::vector<TermInfo> terms;
  if (!norms) terms = LUMIDEX_TRY(accepted_terms(reader, field_, *inverted_index, automaton_, trigram_plan_));
  PostingsAdder adder;
  BitSet docs = BitSet::with_max_value(max_doc);
  const uint32_t window = std::min(max_doc, first_window_docs_);
  for (auto [from, to] : {std::pair{0u, window}, std::pair{window, max_doc}}) {
    // An empty window (a first window of 0, or one that already reached
    // max_doc) has nothing to look at; the next one may.
    if (from == to) continue;
    if (norms) {
      add_documents_with_tokens(*norms, from, to, docs);
    } else {
      for (const TermInfo& term_info : terms) {
        LUMIDEX_TRY_VOID(adder.add(*inverted_index, term_info, from, to, max_doc, docs));
      }
    }
    if (!emit(docs, from, to, SCORE, threshold, callback)) break;
  }
  return {};
}

Result<std::unique_ptr<Scorer>> AutomatonWeight::scorer(const SegmentReader& reader, Score boost) const {
  std::shared_ptr<const InvertedIndexReader> inverted_index = LUMIDEX_TRY(reader.inverted_index(field_));
  std::optional<FieldNormReader> norms =
      LUMIDEX_TRY(norms_if_every_term_accepted(reader, field_, *inverted_index, automaton_));
  BitSet docs = BitSet::with_max_value(reader.max_doc());
  if (norms) {
    add_documents_with_tokens(*norms, 0, reader.max_doc(), docs);
  } else if (trigram_plan_) {
    PostingsAdder adder;
    for (const TermInfo& term_info :
         LUMIDEX_TRY(accepted_terms(reader, field_, *inverted_index, automaton_, trigram_plan_))) {
      LUMIDEX_TRY_VOID(adder.add(*inverted_index, term_info, 0, reader.max_doc(), reader.max_doc(), docs));
    }
  } else {
    docs = LUMIDEX_TRY(automaton_matches(*inverted_index, automaton_, reader.max_doc()));
  }
  return std::make_unique<ConstScorer<BitSetDocSet>>(BitSetDocSet(std::move(docs)), boost);
}

Result<Explanation> AutomatonWeight::explain(const SegmentReader& reader, DocId doc) const {
  std::unique_ptr<Scorer> scorer = LUMIDEX_TRY(this->scorer(reader, 1.0f));
  if (scorer->seek(doc) != doc) return std::unexpected(LumidexError::invalid_argument("Document does not exist"));
  return Explanation{"AutomatonScorer", 1.0f};
}

}  // namespace lumidex
