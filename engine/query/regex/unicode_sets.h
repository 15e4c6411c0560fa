// The Unicode tables of the regex dialect, through ICU: properties (general
// categories, scripts, binary properties), the Perl classes and simple case
// folding. Sets are ICU UnicodeSets while a class is being built; the parse
// tree receives them as ranges of scalar values.
#pragma once

#include <unicode/uniset.h>

#include <string_view>
#include <vector>

#include "engine/query/regex/parse_tree.h"

namespace lumidex::regex {

enum class PerlClass : uint8_t { Digit, Space, Word };

// Adds the code points of a property named as in \p{...}: a general category
// ("L", "Lu", "Letter"), a script ("Greek"), a binary property ("Alphabetic"),
// "Any", "ASCII", "Assigned", or "name=value" / "name:value". Names match
// loosely (case, spaces, '_' and '-' ignored). False for an unknown name.
bool add_property(icu::UnicodeSet& set, std::string_view name);

// \d = \p{Nd}, \s = \p{White_Space}, \w = Alphabetic, marks, Nd, Pc, Join_Control.
void add_perl_class(icu::UnicodeSet& set, PerlClass kind);

// Adds every code point whose simple case folding equals that of a member, so
// that `s` also brings U+017F and `k` the Kelvin sign.
void add_simple_case_folds(icu::UnicodeSet& set);

// The set's ranges of scalar values (surrogates removed), sorted and disjoint.
std::vector<ClassRange> scalar_ranges(const icu::UnicodeSet& set);

}  // namespace lumidex::regex
