// The term of an ordinal, read from the transducer of a term dictionary.
//
// A dictionary's transducer gives each term its rank as output; outputs are
// pushed towards the root as the terms arrive in order, so the output of a
// transition is the rank of the first term below it minus the outputs above.
// The term of ordinal k is then found by descending from the root, taking at
// each node the last transition whose accumulated output is at most k, until
// a final node whose output is exactly k. An automaton can ride along and
// stop the descent as soon as no continuation can match.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/common/error.h"
#include "engine/fst/automaton.h"
#include "engine/fst/fst.h"

namespace lumidex {

// Whether `automaton` accepts the term of ordinal `term_ord`. A descent that
// finds no term with that ordinal (a damaged transducer, or an ordinal past
// the last) is corrupted data.
Result<bool> automaton_accepts_ordinal(const Fst& fst, uint64_t term_ord, const TermAutomaton& automaton);

// The bytes of the term of ordinal `term_ord`, into `key` (cleared first).
Result<void> term_of_ordinal(const Fst& fst, uint64_t term_ord, std::vector<uint8_t>& key);

}  // namespace lumidex
