/*
 * Builds the point-in-time view that searches run on, and reads back the documents they find.
 * Segment readers and store readers are kept in two vectors filled in the same order, so one
 * segment ordinal picks the matching pair. A hit's address passes a bounds check, then the store
 * lookup, then a check of the stored fields against the schema before the document is handed out.
 */
#include "engine/reader/searcher.h"

#include <fmt/core.h>

#include "engine/common/assert.h"

namespace lumidex {

SearcherGeneration SearcherGeneration::from_segment_readers(std::span<const SegmentReader> readers,
                                                            uint64_t generation_id) {
  SearcherGeneration generation{generation_id, {}};
  for (const SegmentReader& reader : readers) generation.segments.emplace(reader.segment_id(), reader.delete_opstamp());
  return generation;
}

Result<Searcher> Searcher::create(Index index, std::vector<SegmentReader> segment_readers,
                                  TrackedObject<SearcherGeneration> generation) {
  std::vector<StoreReader> store_readers;
  store_readers.reserve(segment_readers.size());
  for (const SegmentReader& reader : segment_readers) {
    // The first store that fails to open ends the call with its error, so no searcher is built
    // with a store missing.
    store_readers.push_back(LUMIDEX_TRY(StoreReader::open(reader.store_file())));
  }
  return Searcher(std::move(index), std::move(segment_readers), std::move(store_readers), std::move(generation));
}

const SegmentReader& Searcher::segment_reader(uint32_t segment_ord) const {
  LUMIDEX_ASSERT(
      segment_ord < segment_readers_.size(),
      fmt::format("index out of bounds: the len is {} but the index is {}", segment_readers_.size(), segment_ord));
  return segment_readers_[segment_ord];
}

uint64_t Searcher::num_docs() const {
  uint64_t total = 0;
  for (const SegmentReader& reader : segment_readers_) total += reader.num_docs();
  return total;
}

Result<Document> Searcher::doc(DocAddress address) const {
  // Fetched first for its bounds check: the store lookup below uses the same ordinal unchecked.
  const SegmentReader& reader = segment_reader(address.segment_ord);
  Document document = LUMIDEX_TRY(store_readers_[address.segment_ord].get(address.doc_id));
  const size_t num_fields = schema().num_fields();
  for (const FieldValue& field_value : document.field_values()) {
    // With 5 fields in the schema, ids 0 to 4 pass and 5 is reported as corruption.
    if (field_value.field.field_id() >= num_fields) {
      return std::unexpected(DataCorruption::comment_only(
          fmt::format("Stored document {} of segment {} has field {}, which the schema does not have", address.doc_id,
                      reader.segment_id().short_uuid_string(), field_value.field.field_id())));
    }
  }
  return document;
}

}  // namespace lumidex
