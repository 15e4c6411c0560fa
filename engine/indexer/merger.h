// The merge of several segments into one (run on a merge thread).
#pragma once

#include <atomic>
#include <vector>

#include "engine/common/error.h"
#include "engine/core/index.h"
#include "engine/indexer/segment_entry.h"

namespace lumidex {

// Writes one new segment holding the live documents of `entries`, in order,
// after bringing their deletes up to `target_opstamp`. Once `cancelled` (when
// given) is true the merge stops at the next term, field or stored block
// with IndexMerger::cancelled_error(); what it wrote is left to garbage
// collection.
Result<SegmentEntry> merge_segments(const Index& index, std::vector<SegmentEntry> entries, Opstamp target_opstamp,
                                    const std::atomic<bool>* cancelled = nullptr);

}  // namespace lumidex
