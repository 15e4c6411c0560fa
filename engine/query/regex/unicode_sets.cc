/*
 * Builds the code point sets behind character classes on top of ICU. Named properties and Perl
 * classes are united into a set the caller owns, case folding partners can be added to it, and
 * scalar_ranges finally turns it into plain ranges without surrogates. The folding table and the
 * Perl sets are built on first use, then shared by later calls and not changed again. Membership
 * follows the Unicode data of the ICU library in use.
 */
#include "engine/query/regex/unicode_sets.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <string>

namespace lumidex::regex {
namespace {

// Code points that share a simple case folding with another code point,
// grouped into orbits ({s, S, U+017F}, {k, K, U+212A}, {σ, Σ, ς}, ...).
struct FoldOrbits {
  // Each pair holds a code point and the index of its group in `orbits`.
  std::vector<std::pair<UChar32, uint32_t>> member_orbit;  // sorted by code point
  std::vector<std::vector<UChar32>> orbits;
};

const FoldOrbits& fold_orbits() {
  static const FoldOrbits table = [] {
    // Any code point whose simple folding differs from itself also changes
    // under full folding, so this property lists every member but the targets.
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet changes;
    changes.applyIntPropertyValue(UCHAR_CHANGES_WHEN_CASEFOLDED, 1, status);
    std::map<UChar32, std::vector<UChar32>> by_target;
    for (int32_t r = 0; r < changes.getRangeCount(); ++r) {
      for (UChar32 c = changes.getRangeStart(r); c <= changes.getRangeEnd(r); ++c) {
        UChar32 target = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        // ß changes under full folding, to ss, but its simple folding is ß itself, so it gets no
        // orbit.
        if (target == c) continue;
        auto& orbit = by_target[target];
        // The target is stored once, ahead of the code points that fold to it: S and ſ both map to
        // s and give {s, S, ſ}.
        if (orbit.empty()) orbit.push_back(target);
        orbit.push_back(c);
      }
    }
    FoldOrbits out;
    for (auto& [target, members] : by_target) {
      auto id = static_cast<uint32_t>(out.orbits.size());
      // This has to run before the move below, which empties `members`.
      for (UChar32 c : members) out.member_orbit.emplace_back(c, id);
      out.orbits.push_back(std::move(members));
    }
    std::sort(out.member_orbit.begin(), out.member_orbit.end());
    return out;
  }();
  return table;
}

const icu::UnicodeSet& perl_set(PerlClass kind) {
  auto make = [](const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    auto* set = new icu::UnicodeSet(icu::UnicodeString(pattern, -1, US_INV), status);
    // Freezing makes the set immutable, so threads can read it at the same time. The sets are not
    // deleted and last as long as the process.
    set->freeze();
    return set;
  };
  static const icu::UnicodeSet* digit = make("[\\p{Nd}]");
  static const icu::UnicodeSet* space = make("[\\p{White_Space}]");
  // The underscore comes in through Pc, the connector punctuation.
  static const icu::UnicodeSet* word = make("[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]");
  switch (kind) {
    case PerlClass::Digit: return *digit;
    case PerlClass::Space: return *space;
    case PerlClass::Word: return *word;
  }
  return *word;
}

}  // namespace

// Takes a bare name such as Greek, or a property and value joined by = or :, as in Script=Latin.
// On an unknown name or an empty half it returns false and leaves `set` as it was.
bool add_property(icu::UnicodeSet& set, std::string_view name) {
  std::string_view prop = name;
  std::string_view value;
  if (size_t split = name.find_first_of("=:"); split != std::string_view::npos) {
    prop = name.substr(0, split);
    value = name.substr(split + 1);
    if (prop.empty() || value.empty()) return false;
  }
  if (prop.empty()) return false;
  UErrorCode status = U_ZERO_ERROR;
  // applyPropertyAlias replaces the contents of the set it is called on, so the result goes
  // through a separate set and is then united with `set`.
  icu::UnicodeSet found;
  found.applyPropertyAlias(icu::UnicodeString::fromUTF8(icu::StringPiece(prop.data(), int32_t(prop.size()))),
                           icu::UnicodeString::fromUTF8(icu::StringPiece(value.data(), int32_t(value.size()))), status);
  if (U_FAILURE(status)) return false;
  set.addAll(found);
  return true;
}

void add_perl_class(icu::UnicodeSet& set, PerlClass kind) { set.addAll(perl_set(kind)); }

// Must run before a class is negated: adding partners to "everything but a" would bring a back
// through A.
void add_simple_case_folds(icu::UnicodeSet& set) {
  const FoldOrbits& table = fold_orbits();
  std::vector<uint32_t> hit;
  for (const auto& [c, orbit] : table.member_orbit) {
    if (set.contains(c)) hit.push_back(orbit);
  }
  for (uint32_t orbit : hit) {
    for (UChar32 c : table.orbits[orbit]) set.add(c);
  }
}

std::vector<ClassRange> scalar_ranges(const icu::UnicodeSet& set) {
  std::vector<ClassRange> out;
  for (int32_t r = 0; r < set.getRangeCount(); ++r) {
    auto low = static_cast<char32_t>(set.getRangeStart(r));
    auto high = static_cast<char32_t>(set.getRangeEnd(r));
    // Surrogates are not scalar values; they never occur in UTF-8 text.
    if (low < 0xD800 && high >= 0xD800) {
      // A range that spans the gap is split: D000-E100 becomes D000-D7FF here and E000-E100 below.
      out.push_back({low, 0xD7FF});
      low = 0xE000;
    } else if (low >= 0xD800 && low <= 0xDFFF) {
      low = 0xE000;
    }
    // When the range ended inside the surrogates, low is now 0xE000 and above high, so nothing is
    // left to add.
    if (low <= high) out.push_back({low, high});
  }
  return out;
}

}  // namespace lumidex::regex
