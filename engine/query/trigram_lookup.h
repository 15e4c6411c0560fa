// Trigram lookup: the terms an automaton accepts, found through a segment's
// term n-gram lists instead of a walk over the whole dictionary.
//
// A pattern with a leading `.*` (`.*final.*`) lets the dictionary walk prune
// nothing at the first byte, so it visits every term of the field. When every
// term the automaton accepts must contain some byte trigrams (`fin`, `ina`,
// `nal`), the terms holding all of them are a short candidate list; each
// candidate's bytes are read from the transducer by ordinal and the
// automaton stays the judge, so the accepted terms are exactly the walk's.
//
// The required trigrams are found on the automaton itself: a trigram is
// required when no accepting state can be reached by bytes that avoid it
// (a search over the automaton's states paired with how much of the trigram
// the last bytes spell). Only trigrams of the shortest accepted key can be
// required, so only those are tried. An automaton that accepts the empty
// key, one with more states than the search affords, and one whose start
// lets few bytes through (a walk prunes those well) get no plan.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/common/error.h"
#include "engine/fst/automaton.h"
#include "engine/termdict/term_dictionary.h"
#include "engine/termdict/term_info.h"
#include "engine/termdict/term_ngrams.h"

namespace lumidex {

struct TrigramPlan {
  // Every key the automaton accepts holds each of these (at least one).
  std::vector<Trigram> required;
};

// States the analysis explores at most; larger automata get no plan.
inline constexpr size_t TRIGRAM_PLAN_MAX_STATES = 256;
// A start state that lets at most this many first bytes through is left to
// the walk, which follows only those branches.
inline constexpr size_t TRIGRAM_PLAN_MAX_ANCHORED_BYTES = 8;

std::optional<TrigramPlan> plan_trigram_lookup(const TermAutomaton& automaton);

// The TermInfos of the terms `automaton` accepts, in term order, from the
// candidates the trigram lists give. Nothing when the lists promise no gain
// over the walk (more candidates than a fraction of the terms). A section
// built for another number of terms than the dictionary holds is corrupted
// data.
Result<std::optional<std::vector<TermInfo>>> trigram_accepted_terms(const TermDictionary& terms,
                                                                    const TermNgrams& ngrams, const TrigramPlan& plan,
                                                                    const TermAutomaton& automaton);

}  // namespace lumidex
