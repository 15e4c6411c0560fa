// Whether an automaton accepts every term of a dictionary, decided from the
// automaton first and from the dictionary only as far as needed:
//
// 1. From the automaton alone: when from its start no string of bytes leads
//    to a non-matching or dead state, it accepts every term; no term is read.
// 2. A short walk for a rejected term (its complement automaton, cut to a
//    few dozen nodes): a selective pattern is refuted in a step or two.
// 3. The dictionary's alphabet: every term is a string over it, so the
//    automaton accepts every term when no string over the alphabet leads
//    from its start to a non-matching or dead state. `.*` accepts every term
//    of a field whose terms hold neither a line feed nor a byte beyond ASCII.
//    With the field's term n-grams the alphabet is the bytes of their
//    trigram table (every term of three bytes or more) and of the
//    transducer's first two levels (the shorter terms): a few hundred
//    nodes. A bound on the table's bytes, read from where its trigrams'
//    first two bytes change, is tried before the exact pass over it. Without them it takes one pass over the
//    transducer's node bytes, which at a million names is most of an empty query's time.
//    When the n-gram section records that every term is well-formed UTF-8,
//    it is enough that the automaton accepts every well-formed UTF-8
//    string over the alphabet (`.*` over names in any script).
// 4. Otherwise the whole walk for a rejected term, which leaves every
//    branch whose state accepts all strings over the alphabet.
//
// Every step is exact: the answer is the one a walk over every term gives.
// Automata without a table (TermAutomaton::table) go straight to 4, without
// pruning.
#pragma once

#include <memory>

#include "engine/common/error.h"
#include "engine/fst/alphabet.h"
#include "engine/fst/automaton.h"
#include "engine/termdict/term_dictionary.h"
#include "engine/termdict/term_ngrams.h"

namespace lumidex {

// For each state of `table`: whether every string over `alphabet` leads from
// it to a matching state (never through the dead state).
std::vector<bool> accepts_every_string(const DfaTable& table, const ByteSet& alphabet);

// Whether every well-formed UTF-8 string over `alphabet` leads from the
// start (state 0) to a matching state. False may also mean "not known": a
// byte that kills the automaton where no well-formed string over the
// alphabet goes on counts as rejecting.
bool accepts_every_utf8_string(const DfaTable& table, const ByteSet& alphabet);

// `ngrams`, when given, is the same field's n-gram section of the same
// segment; one built for another number of terms is corrupted data.
Result<bool> accepts_every_term(const TermDictionary& dictionary, const std::shared_ptr<const TermAutomaton>& automaton,
                                const TermNgrams* ngrams = nullptr);

// Every byte of the dictionary's terms, from its n-gram section and the
// transducer's first two levels. Corrupted data when the section was built
// for another number of terms or a node does not decode.
Result<ByteSet> term_alphabet(const TermDictionary& dictionary, const TermNgrams& ngrams);
// A superset of term_alphabet, from TermNgrams::trigram_byte_bound: a few
// hundred entries of the trigram table read instead of all of them.
Result<ByteSet> term_alphabet_bound(const TermDictionary& dictionary, const TermNgrams& ngrams);

}  // namespace lumidex
