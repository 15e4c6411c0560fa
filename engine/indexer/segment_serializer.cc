#include "engine/indexer/segment_serializer.h"

#include "engine/common/try.h"
#include "engine/indexer/term_ngrams_file.h"

namespace lumidex {

Result<SegmentSerializer> SegmentSerializer::for_segment(Segment segment, bool is_in_merge) {
  // A sorted index would first write its store to ".store.temp" and reorder
  // it; sorting is never configured, so the store is written in place.
  const bool use_temp_store = segment.index().settings().sort_by_field.has_value() && !is_in_merge;
  const SegmentFileKind store_kind = use_temp_store ? SegmentFileKind::TempStore : SegmentFileKind::Store;
  if (use_temp_store) segment.meta().track_temp_docstore();
  // One rewrite of the managed list for the whole segment instead of one per
  // file: on a synced file system each rewrite costs a sync.
  const std::filesystem::path paths[] = {segment.relative_path(store_kind),
                                         segment.relative_path(SegmentFileKind::FastFields),
                                         segment.relative_path(SegmentFileKind::FieldNorms),
                                         segment.relative_path(SegmentFileKind::Terms),
                                         segment.relative_path(SegmentFileKind::Postings),
                                         segment.relative_path(SegmentFileKind::Positions),
                                         segment.relative_path(SegmentFileKind::TermNgrams)};
  // A failure reads as the first file's open failing, as it would without
  // the batch.
  if (auto registered = segment.index().directory().register_files_as_managed(paths); !registered) {
    return std::unexpected(OpenWriteError::io(std::move(registered).error(), paths[0]));
  }
  WritePtr store_write = LUMIDEX_TRY(segment.open_write(store_kind));
  const IndexSettings& settings = segment.index().settings();
  auto store_writer =
      std::make_unique<StoreWriter>(std::move(store_write), settings.docstore_compression, settings.docstore_blocksize);
  WritePtr fast_write = LUMIDEX_TRY(segment.open_write(SegmentFileKind::FastFields));
  auto fast_field_write = std::make_unique<CompositeWrite>(std::move(fast_write));
  WritePtr fieldnorms_write = LUMIDEX_TRY(segment.open_write(SegmentFileKind::FieldNorms));
  FieldNormsSerializer fieldnorms_serializer = FieldNormsSerializer::from_write(std::move(fieldnorms_write));
  WritePtr terms_write = LUMIDEX_TRY(segment.open_write(SegmentFileKind::Terms));
  WritePtr postings_write = LUMIDEX_TRY(segment.open_write(SegmentFileKind::Postings));
  WritePtr positions_write = LUMIDEX_TRY(segment.open_write(SegmentFileKind::Positions));
  auto postings_serializer = std::make_unique<InvertedIndexSerializer>(
      segment.schema(), std::move(terms_write), std::move(postings_write), std::move(positions_write));
  return SegmentSerializer(std::move(segment), std::move(store_writer), std::move(fast_field_write),
                           std::move(fieldnorms_serializer), std::move(postings_serializer));
}

Result<void> SegmentSerializer::close() && {
  LUMIDEX_TRY_VOID(fast_field_write_->close());
  LUMIDEX_TRY_VOID(postings_serializer_->close());
  if (gathered_term_ngrams_) {
    LUMIDEX_TRY_VOID(write_term_ngrams(segment_, *std::move(gathered_term_ngrams_)));
  } else {
    // Built from the finished term dictionary.
    LUMIDEX_TRY_VOID(write_term_ngrams(segment_));
  }
  LUMIDEX_TRY_VOID(store_writer_->close());
  return {};
}

}  // namespace lumidex
