#include "engine/query/automaton_weight.h"

#include <fmt/core.h>

#include "engine/common/try.h"
#include "engine/query/bitset_doc_set.h"
#include "engine/query/const_scorer.h"

namespace lumidex {

Result<BitSet> automaton_matches(const InvertedIndexReader& reader, std::shared_ptr<const TermAutomaton> automaton,
                                 uint32_t max_doc) {
  BitSet docs = BitSet::with_max_value(max_doc);
  TermStreamer terms = reader.terms().search(std::move(automaton));
  while (terms.advance()) {
    TermInfo term_info = LUMIDEX_TRY(terms.value());
    BlockSegmentPostings postings = LUMIDEX_TRY(reader.open_block_postings(term_info, IndexRecordOption::Basic));
    for (std::span<const uint32_t> block = postings.docs(); !block.empty(); block = postings.docs()) {
      for (uint32_t doc : block) {
        if (doc >= max_doc) [[unlikely]] {
          return std::unexpected(DataCorruption::comment_only(
              fmt::format("Postings name document {} in a segment of {} documents", doc, max_doc)));
        }
        docs.insert(doc);
      }
      postings.advance();
    }
  }
  if (terms.error()) return std::unexpected(*terms.error());
  return docs;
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
