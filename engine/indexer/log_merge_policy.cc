/*
 * Chooses which segments to merge: it leaves out those with too many live documents, sorts the
 * rest by total size, cuts that order into levels by live size, and proposes the levels that are
 * full enough or carry enough deletes. Nothing is kept between calls, and the pointers used on the
 * way refer to the caller's vector, so the result holds only segment ids.
 */
#include "engine/indexer/log_merge_policy.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/common/diagnostic.h"

namespace lumidex {
namespace {

// A float as its diagnostic form prints it: "1.0", not "1".
std::string float_debug(double value) {
  std::string text = fmt::format("{}", value);
  // An exponent also marks a float, so 1e+30 stays as it is, as do inf and nan.
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

float deleted_ratio(const SegmentMeta& meta) {
  if (meta.max_doc() == 0) return 0.0f;
  return static_cast<float>(meta.num_deleted_docs()) / static_cast<float>(meta.max_doc());
}

}  // namespace

std::vector<MergeCandidate> LogMergePolicy::compute_merge_candidates(const std::vector<SegmentMeta>& segments) const {
  std::vector<const SegmentMeta*> sized;
  for (const SegmentMeta& meta : segments) {
    if (meta.num_docs() <= max_docs_before_merge_) sized.push_back(&meta);
  }
  if (sized.empty()) return {};
  // The order goes by max_doc but levels go by live documents, so a later segment can be the
  // larger one; it then simply joins the current level. Ties keep the caller's order.
  std::stable_sort(sized.begin(), sized.end(),
                   [](const SegmentMeta* a, const SegmentMeta* b) { return a->max_doc() > b->max_doc(); });

  // Levels are runs of consecutive segments in that order.
  std::vector<std::vector<const SegmentMeta*>> levels;
  double current = std::numeric_limits<double>::max();
  for (const SegmentMeta* meta : sized) {
    const double log_size = std::log2(static_cast<double>(std::max(meta->num_docs(), min_layer_size_)));
    // The first segment always opens a level: `current` starts above any size.
    if (log_size < current - level_log_size_) {
      // The start moves only when a level opens, so small steps cannot stretch a level. With
      // starts at 30,000 (log2 14.87), 20,000 (14.29) still belongs, but 15,000 (13.87) does not.
      current = log_size;
      levels.emplace_back();
    }
    levels.back().push_back(meta);
  }

  std::vector<MergeCandidate> candidates;
  for (const auto& level : levels) {
    const bool enough_segments = level.size() >= min_num_segments_;
    const bool too_many_deletes = std::any_of(level.begin(), level.end(), [&](const SegmentMeta* meta) {
      return deleted_ratio(*meta) > del_docs_ratio_before_merge_;
    });
    // Deletes alone suffice, so a candidate may consist of a single segment.
    if (!enough_segments && !too_many_deletes) continue;
    MergeCandidate candidate;
    for (const SegmentMeta* meta : level) candidate.segment_ids.push_back(meta->id());
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

std::string LogMergePolicy::debug() const {
  return DebugRecord("LogMergePolicy")
      .field("min_num_segments", min_num_segments_)
      .field("max_docs_before_merge", max_docs_before_merge_)
      .field("min_layer_size", min_layer_size_)
      .raw_field("level_log_size", float_debug(level_log_size_))
      .raw_field("del_docs_ratio_before_merge", float_debug(del_docs_ratio_before_merge_))
      .finish();
}

}  // namespace lumidex
