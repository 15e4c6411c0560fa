#include "engine/query/automaton_weight.h"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <utility>

#include "engine/common/try.h"
#include "engine/query/bitset_doc_set.h"
#include "engine/query/const_scorer.h"

namespace lumidex {

namespace {

// The documents of one postings list in [from, to), added to `docs`. Every
// document of a block looked at is checked against `max_doc`; reading stops
// at the first block that starts at or past `to`.
Result<void> add_postings(const InvertedIndexReader& reader, const TermInfo& term_info, uint32_t from, uint32_t to,
                          uint32_t max_doc, BitSet& docs) {
  // Used in place: the list holds two blocks of buffers, and a walk over
  // every term of a field opens very many lists.
  Result<BlockSegmentPostings> opened = reader.open_block_postings(term_info, IndexRecordOption::Basic);
  if (!opened) return std::unexpected(std::move(opened).error());
  BlockSegmentPostings& postings = *opened;
  for (std::span<const uint32_t> block = postings.docs(); !block.empty() && block.front() < to;
       block = postings.docs()) {
    for (uint32_t doc : block) {
      if (doc >= max_doc) [[unlikely]] {
        return std::unexpected(DataCorruption::comment_only(
            fmt::format("Postings name document {} in a segment of {} documents", doc, max_doc)));
      }
      if (doc >= from && doc < to) docs.insert(doc);
    }
    postings.advance();
  }
  return {};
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
  TermStreamer terms = reader.terms().search(std::move(automaton));
  while (terms.advance()) {
    TermInfo term_info = LUMIDEX_TRY(terms.value());
    LUMIDEX_TRY_VOID(add_postings(reader, term_info, 0, max_doc, max_doc, docs));
  }
  if (terms.error()) return std::unexpected(*terms.error());
  return docs;
}

Result<void> AutomatonWeight::for_each_pruning(Score threshold, const SegmentReader& reader,
                                               const PruningCallback& callback) const {
  constexpr Score SCORE = 1.0f;  // the score of `scorer(reader, 1.0f)`
  std::shared_ptr<const InvertedIndexReader> inverted_index = LUMIDEX_TRY(reader.inverted_index(field_));
  const uint32_t max_doc = reader.max_doc();
  // Every hit scores alike, so a collector that keeps the best hits is
  // usually full within the first documents: those are gathered first,
  // reading only the first blocks of each list, and the dictionary is walked
  // again for the rest only if the collector still takes documents.
  BitSet docs = BitSet::with_max_value(max_doc);
  const uint32_t window = std::min(max_doc, first_window_docs_);
  for (auto [from, to] : {std::pair{0u, window}, std::pair{window, max_doc}}) {
    if (from == to) break;
    TermStreamer terms = inverted_index->terms().search(automaton_);
    while (terms.advance()) {
      TermInfo term_info = LUMIDEX_TRY(terms.value());
      LUMIDEX_TRY_VOID(add_postings(*inverted_index, term_info, from, to, max_doc, docs));
    }
    if (terms.error()) return std::unexpected(*terms.error());
    if (!emit(docs, from, to, SCORE, threshold, callback)) break;
  }
  return {};
}

Result<std::unique_ptr<Scorer>> AutomatonWeight::scorer(const SegmentReader& reader, Score boost) const {
  std::shared_ptr<const InvertedIndexReader> inverted_index = LUMIDEX_TRY(reader.inverted_index(field_));
  BitSet docs = LUMIDEX_TRY(automaton_matches(*inverted_index, automaton_, reader.max_doc()));
  return std::make_unique<ConstScorer<BitSetDocSet>>(BitSetDocSet(std::move(docs)), boost);
}

Result<Explanation> AutomatonWeight::explain(const SegmentReader& reader, DocId doc) const {
  std::unique_ptr<Scorer> scorer = LUMIDEX_TRY(this->scorer(reader, 1.0f));
  if (scorer->seek(doc) != doc) return std::unexpected(LumidexError::invalid_argument("Document does not exist"));
  return Explanation{"AutomatonScorer", 1.0f};
}

}  // namespace lumidex
