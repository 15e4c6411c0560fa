#include "engine/indexer/merger.h"

#include "engine/common/assert.h"
#include "engine/common/try.h"
#include "engine/core/segment.h"
#include "engine/indexer/index_merger.h"
#include "engine/indexer/segment_serializer.h"

namespace lumidex {

Result<SegmentEntry> merge_segments(const Index& index, std::vector<SegmentEntry> entries, Opstamp target_opstamp,
                                    const std::atomic<bool>* cancelled) {
  LUMIDEX_ASSERT(!entries.empty(), "Segment_ids cannot be empty.");
  // The files are written under this id while the sources stay registered;
  // if anything below fails, nothing refers to them and a later garbage
  // collection removes them.
  Segment merged_segment = index.new_segment();
  for (SegmentEntry& entry : entries) LUMIDEX_TRY_VOID(advance_deletes(entry, target_opstamp));
  DeleteCursor delete_cursor = entries.front().delete_cursor();

  std::vector<Segment> sources;
  sources.reserve(entries.size());
  for (const SegmentEntry& entry : entries) sources.push_back(index.segment(entry.meta()));
  IndexMerger merger = LUMIDEX_TRY(IndexMerger::open(index.schema(), index.settings(), sources));
  SegmentSerializer serializer = LUMIDEX_TRY(SegmentSerializer::for_segment(merged_segment, true));
  const uint32_t num_docs = LUMIDEX_TRY(merger.write(std::move(serializer), cancelled));
  SegmentMeta merged_meta = merged_segment.meta().with_max_doc(num_docs);
  return SegmentEntry(std::move(merged_meta), delete_cursor);
}

}  // namespace lumidex
