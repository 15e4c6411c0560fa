// The term n-gram file of a segment (".ngram"): a composite file with one
// section per indexed field that has terms and that the index builds n-grams
// for (Index::set_term_ngram_fields), each the field's trigram -> term
// ordinals map (engine/termdict/term_ngrams.h). With no such field the file
// is written empty, so every segment lists the same files.
//
// It is written after the term dictionary is complete, from the dictionary
// itself, so the segment writer and the merger write it the same way and
// the ordinals are those of the dictionary by construction.
#pragma once

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "engine/common/error.h"
#include "engine/core/segment.h"
#include "engine/termdict/term_ngrams.h"

namespace lumidex {

// Reads the segment's finished ".term" file and writes its ".ngram" file.
// REQUIRES: the ".ngram" path is already listed as managed.
Result<void> write_term_ngrams(const Segment& segment);

// A field's section already built (a merge builds it from its sources'
// sections); nothing when the field outgrew the format and gets none.
using BuiltTermNgrams = std::optional<std::vector<uint8_t>>;

// The sections gathered while the term dictionary was written: in field
// order, each field the index builds n-grams for and that has terms, with a
// writer fed that field's terms in the dictionary's order (so the ordinals
// are the dictionary's), or the section those terms give, built. Spares the
// segment writer reading its dictionary back.
using GatheredTermNgrams = std::vector<std::pair<Field, std::variant<TermNgramsWriter, BuiltTermNgrams>>>;

// Writes the ".ngram" file from `gathered`: the bytes the function above
// writes for the same terms.
// REQUIRES: the ".ngram" path is already listed as managed.
Result<void> write_term_ngrams(const Segment& segment, GatheredTermNgrams gathered);

}  // namespace lumidex
