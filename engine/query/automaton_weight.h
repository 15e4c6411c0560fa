// AutomatonWeight: the documents of one field holding at least one term that
// an automaton accepts, all with the same score.
//
// Per segment it walks the field's term dictionary with the automaton (a
// branch is left as soon as the automaton says no continuation can match),
// reads the postings of every accepted term as documents only, block by
// block, and unions them into a bit set. Deleted documents are left in; the
// collector skips them.
#pragma once

#include <memory>

#include "engine/common/field.h"
#include "engine/fst/automaton.h"
#include "engine/postings/inverted_index_reader.h"
#include "engine/query/bitset.h"
#include "engine/query/weight.h"

namespace lumidex {

// The documents below `max_doc` of every term of `reader` that `automaton`
// accepts. A posting at or past `max_doc`, a dictionary walk that goes wrong
// and a postings list that does not decode are errors.
Result<BitSet> automaton_matches(const InvertedIndexReader& reader, std::shared_ptr<const TermAutomaton> automaton,
                                 uint32_t max_doc);

class AutomatonWeight final : public Weight {
 public:
  AutomatonWeight(Field field, std::shared_ptr<const TermAutomaton> automaton)
      : field_(field), automaton_(std::move(automaton)) {}

  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const override;
  // "AutomatonScorer" with 1.0 for a matching document; InvalidArgument
  // "Document does not exist" otherwise.
  Result<Explanation> explain(const SegmentReader& reader, DocId doc) const override;

 private:
  Field field_;
  std::shared_ptr<const TermAutomaton> automaton_;
};

}  // namespace lumidex
