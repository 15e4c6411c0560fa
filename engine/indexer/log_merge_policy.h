// LogMergePolicy: merges segments of similar size, grouped in levels by the
// logarithm of their live-document count.
//
// Segments are walked largest first; a segment opens a new level when its
// log2 size is more than `level_log_size` below the level's start. Sizes
// below `min_layer_size` count as that size, so every small segment shares
// the lowest level. A level is merged once it holds `min_num_segments`
// segments, or holds a segment whose share of deleted documents exceeds
// `del_docs_ratio_before_merge`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/indexer/merge_policy.h"

namespace lumidex {

class LogMergePolicy final : public MergePolicy {
 public:
  static constexpr size_t DEFAULT_MIN_NUM_SEGMENTS = 8;
  static constexpr size_t DEFAULT_MAX_DOCS_BEFORE_MERGE = 10'000'000;
  static constexpr uint32_t DEFAULT_MIN_LAYER_SIZE = 10'000;
  static constexpr double DEFAULT_LEVEL_LOG_SIZE = 0.75;
  static constexpr float DEFAULT_DEL_DOCS_RATIO_BEFORE_MERGE = 1.0f;

  void set_min_num_segments(size_t value) { min_num_segments_ = value; }
  void set_max_docs_before_merge(size_t value) { max_docs_before_merge_ = value; }
  void set_min_layer_size(uint32_t value) { min_layer_size_ = value; }
  void set_level_log_size(double value) { level_log_size_ = value; }
  void set_del_docs_ratio_before_merge(float value) { del_docs_ratio_before_merge_ = value; }

  std::vector<MergeCandidate> compute_merge_candidates(const std::vector<SegmentMeta>& segments) const override;
  // LogMergePolicy { min_num_segments: 8, max_docs_before_merge: 10000000, ... }
  std::string debug() const override;

 private:
  size_t min_num_segments_ = DEFAULT_MIN_NUM_SEGMENTS;
  size_t max_docs_before_merge_ = DEFAULT_MAX_DOCS_BEFORE_MERGE;
  uint32_t min_layer_size_ = DEFAULT_MIN_LAYER_SIZE;
  double level_log_size_ = DEFAULT_LEVEL_LOG_SIZE;
  float del_docs_ratio_before_merge_ = DEFAULT_DEL_DOCS_RATIO_BEFORE_MERGE;
};

}  // namespace lumidex
