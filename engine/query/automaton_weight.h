// AutomatonWeight: the documents of one field holding at least one term that
// an automaton accepts, all with the same score.
//
// Per segment it walks the field's term dictionary with the automaton (a
// branch is left as soon as the automaton says no continuation can match),
// reads the postings of every accepted term as documents only, block by
// block, and unions them into a bit set. Deleted documents are left in; the
// collector skips them. `for_each_pruning` gives the same documents in the
// same order but stops reading once the collector takes no more.
//
// When the automaton accepts every term of the field in the segment (as `.*`
// usually does) and the field keeps norms, the documents are those whose norm
// is not 0, read from the norms without opening any postings list. Finding
// that out mostly needs no walk over the terms (every_term.h).
//
// When every accepted term must hold some byte trigrams and the segment has
// term n-grams for the field, the accepted terms come from the trigram
// lists' candidates instead of the walk (trigram_lookup.h); the documents
// and their order are the same.
//
// `for_each_pruning` for a collector that wants the first few hits may take
// the documents in order instead: each document's stored text of the field
// is tokenized again by the field's analyzer and its tokens are run through
// the automaton, until the collector takes no more. A pattern that many
// terms match (`.*e.*`, `.*`) fills the collector within a few dozen
// documents, where the term walk visits every term of the segment. That
// path is open in a segment whose n-gram section records that its stored
// texts give its terms (no value was indexed from tokens the caller gave)
// and whose field is stored, with an analyzer the index knows. It is chosen
// per segment: a pattern whose start lets few bytes through, or whose
// trigram lists give a short candidate list, walks the terms; any other
// goes through the documents, with a budget of documents set from a sample
// of the terms the automaton accepts. Past the budget, or at a document
// whose stored text does not give as many tokens as its norm says
// (damage), the remaining documents come from the term walk, so the
// documents and their order are always the walk's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/common/field.h"
#include "engine/fst/automaton.h"
#include "engine/postings/inverted_index_reader.h"
#include "engine/query/bitset.h"
#include "engine/query/trigram_lookup.h"
#include "engine/query/weight.h"

namespace lumidex {

// The documents below `max_doc` of every term of `reader` that `automaton`
// accepts. A posting at or past `max_doc`, a dictionary walk that goes wrong
// and a postings list that does not decode are errors.
Result<BitSet> automaton_matches(const InvertedIndexReader& reader, std::shared_ptr<const TermAutomaton> automaton,
                                 uint32_t max_doc);

class AutomatonWeight final : public Weight {
 public:
  // How many documents `for_each_pruning` looks at before the rest.
  static constexpr uint32_t FIRST_WINDOW_DOCS = 8192;

  AutomatonWeight(Field field, std::shared_ptr<const TermAutomaton> automaton,
                  uint32_t first_window_docs = FIRST_WINDOW_DOCS)
      : field_(field),
        automaton_(std::move(automaton)),
        first_window_docs_(first_window_docs),
        trigram_plan_(plan_trigram_lookup(*automaton_)) {}

  // How for_each_pruning picks its path: `Estimate` as described above;
  // the others force one path first (for tests), `Documents` (where the
  // segment allows it) with `document_budget` documents before the switch
  // to the terms.
  enum class PathChoice { Estimate, Terms, Documents };
  AutomatonWeight& with_path(PathChoice choice, uint32_t document_budget = 0) {
    choice_ = choice;
    forced_budget_ = document_budget;
    return *this;
  }

  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const override;
  // "AutomatonScorer" with 1.0 for a matching document; InvalidArgument
  // "Document does not exist" otherwise.
  Result<Explanation> explain(const SegmentReader& reader, DocId doc) const override;
  // The scorer's documents with score 1.0, up to the first the threshold
  // stops: the documents below the first window are gathered first (only
  // the postings blocks that start there are read), the others by a second
  // walk only if the callback still takes documents after them. Postings past the point where
  // it stopped are not read, so damage there goes unnoticed.
  Result<void> for_each_pruning(Score threshold, const SegmentReader& reader,
                                const PruningCallback& callback) const override;

 private:
  Field field_;
  std::shared_ptr<const TermAutomaton> automaton_;
  uint32_t first_window_docs_;
  std::optional<TrigramPlan> trigram_plan_;
  PathChoice choice_ = PathChoice::Estimate;
  uint32_t forced_budget_ = 0;
};

}  // namespace lumidex
