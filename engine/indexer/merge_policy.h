// MergePolicy: decides which segments to merge together.
//
// The segment updater asks after every add, commit and merge, separately for
// the committed and the uncommitted segments not already in a merge. A
// candidate is a list of segment ids merged into one new segment.
#pragma once

#include <string>
#include <vector>

#include "engine/core/segment_meta.h"

namespace lumidex {

struct MergeCandidate {
  std::vector<SegmentId> segment_ids;
};

class MergePolicy {
 public:
  virtual ~MergePolicy() = default;
  virtual std::vector<MergeCandidate> compute_merge_candidates(const std::vector<SegmentMeta>& segments) const = 0;
  virtual std::string debug() const = 0;
};

// Proposes nothing: segments are never merged.
class NoMergePolicy final : public MergePolicy {
 public:
  std::vector<MergeCandidate> compute_merge_candidates(const std::vector<SegmentMeta>&) const override { return {}; }
  std::string debug() const override { return "NoMergePolicy"; }
};

}  // namespace lumidex
