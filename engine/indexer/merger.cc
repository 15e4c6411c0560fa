#include "engine/indexer/merger.h"

namespace lumidex {

// The default merge policy proposes no merge, so nothing reaches this yet;
// a merge asked for explicitly is refused rather than faked.
Result<SegmentEntry> merge_segments(const Index&, std::vector<SegmentEntry>, Opstamp) {
  return std::unexpected(LumidexError::internal_error("segment merging is not available"));
}

}  // namespace lumidex
