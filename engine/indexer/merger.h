// The merge of several segments into one (run on a merge thread).
#pragma once

#include <vector>

#include "engine/common/error.h"
#include "engine/core/index.h"
#include "engine/indexer/segment_entry.h"

namespace lumidex {

// Writes one new segment holding the live documents of `entries`, in order,
// after bringing their deletes up to `target_opstamp`.
Result<SegmentEntry> merge_segments(const Index& index, std::vector<SegmentEntry> entries, Opstamp target_opstamp);

}  // namespace lumidex
