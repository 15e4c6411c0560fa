// Searcher: a point-in-time view of an index's committed segments.
//
// One SegmentReader per segment, in meta.json order (a reader's position is
// the segment ordinal of a DocAddress), and one StoreReader per segment for
// the stored documents of the hits. Immutable once built; several threads
// may search it at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/collector/collector.h"
#include "engine/common/try.h"
#include "engine/core/doc_address.h"
#include "engine/core/executor.h"
#include "engine/core/index.h"
#include "engine/core/inventory.h"
#include "engine/core/segment_reader.h"
#include "engine/query/query.h"
#include "engine/schema/document.h"
#include "engine/store/store_reader.h"

namespace lumidex {

// The segments (and their delete opstamps) one reload saw. Every searcher of
// that reload shares one tracked generation.
struct SearcherGeneration {
  uint64_t generation_id = 0;
  std::map<SegmentId, std::optional<Opstamp>> segments;

  static SearcherGeneration from_segment_readers(std::span<const SegmentReader> readers, uint64_t generation_id);
};

using SearcherGenerationInventory = Inventory<SearcherGeneration>;

class Searcher {
 public:
  // Opens one store reader per segment.
  static Result<Searcher> create(Index index, std::vector<SegmentReader> segment_readers,
                                 TrackedObject<SearcherGeneration> generation);

  const Schema& schema() const { return index_.schema(); }
  const Index& index() const { return index_; }
  std::span<const SegmentReader> segment_readers() const { return segment_readers_; }
  // REQUIRES: segment_ord < segment_readers().size().
  const SegmentReader& segment_reader(uint32_t segment_ord) const;
  const SearcherGeneration& generation() const { return *generation_; }
  // Documents not deleted, over all segments.
  uint64_t num_docs() const;

  // The stored fields of a document. A stored field the schema does not
  // know is corrupted data. REQUIRES: a segment ordinal in range.
  Result<Document> doc(DocAddress address) const;

  // Runs `query` with the index's executor.
  template <Collector C>
  Result<typename C::Output> search(const Query& query, const C& collector) const {
    return search_with_executor(query, collector, *index_.search_executor());
  }

  // The weight is built once; each segment gives its fruit (in parallel with
  // a thread pool, but merged in segment order); the first error ends it.
  // On one thread, a collector that knows what a later hit must beat
  // (CollectorWithFloor) hands that to each segment, so once the first
  // segments fill the result the others only confirm they cannot improve it:
  // with every hit scoring alike, as in a regex search, they read nothing.
  template <Collector C>
  Result<typename C::Output> search_with_executor(const Query& query, const C& collector,
                                                  const Executor& executor) const {
    std::unique_ptr<Weight> weight = LUMIDEX_TRY(query.weight(*this, collector.requires_scoring()));
    if constexpr (CollectorWithFloor<C>) {
      if (executor.num_threads() == 1) {
        std::vector<typename C::Fruit> fruits;
        fruits.reserve(segment_readers_.size());
        for (uint32_t segment_ord = 0; segment_ord < segment_readers_.size(); ++segment_ord) {
          const Score floor = collector.floor_of(fruits);
          fruits.push_back(
              LUMIDEX_TRY(collector.collect_segment_above(*weight, segment_ord, segment_readers_[segment_ord], floor)));
        }
        return collector.merge_fruits(std::move(fruits));
      }
    }
    std::vector<uint32_t> segment_ords(segment_readers_.size());
    std::iota(segment_ords.begin(), segment_ords.end(), 0u);
    auto collect = [&](uint32_t segment_ord) {
      return collector.collect_segment(*weight, segment_ord, segment_readers_[segment_ord]);
    };
    auto fruits =
        LUMIDEX_TRY((executor.map<typename C::Fruit, uint32_t>(collect, std::span<const uint32_t>(segment_ords))));
    return collector.merge_fruits(std::move(fruits));
  }

 private:
  Searcher(Index index, std::vector<SegmentReader> segment_readers, std::vector<StoreReader> store_readers,
           TrackedObject<SearcherGeneration> generation)
      : index_(std::move(index)),
        segment_readers_(std::move(segment_readers)),
        store_readers_(std::move(store_readers)),
        generation_(std::move(generation)) {}

  Index index_;
  std::vector<SegmentReader> segment_readers_;
  std::vector<StoreReader> store_readers_;
  TrackedObject<SearcherGeneration> generation_;
};

}  // namespace lumidex
