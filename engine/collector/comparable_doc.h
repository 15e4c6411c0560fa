// ComparableDoc: a (feature, doc) pair ordered so that a max-heap of them has
// the worst kept hit on top.
//
// A is greater than B when A's feature is lower; on equal features (a NaN
// counts as equal to anything) when A's doc is greater. Sorting ascending in
// this order lists hits best first: feature descending, then doc ascending.
#pragma once

#include <cmath>

namespace lumidex {

template <typename Feature, typename Doc>
struct ComparableDoc {
  Feature feature;
  Doc doc;
};

// Strict "a < b" in the order above (a is the better hit).
template <typename Feature, typename Doc>
bool operator<(const ComparableDoc<Feature, Doc>& a, const ComparableDoc<Feature, Doc>& b) {
  if (!std::isnan(a.feature) && !std::isnan(b.feature) && a.feature != b.feature) return a.feature > b.feature;
  return a.doc < b.doc;
}

}  // namespace lumidex
