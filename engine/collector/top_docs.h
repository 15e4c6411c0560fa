// TopDocs: keeps the `limit` best (score, address) hits after skipping the
// `offset` best.
//
// Hits come out by score descending, then address ascending (segment ordinal,
// then document). A document replaces a kept one only when it scores strictly
// higher, so among equal scores the lowest addresses win: with every hit
// scoring alike the result is the first `limit` matching documents.
//
// Any limit and offset are safe: memory follows the hits found, not the
// limit, and a limit + offset beyond the largest size means "every hit".
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/common/error.h"
#include "engine/core/doc_address.h"
#include "engine/core/segment_reader.h"
#include "engine/query/score.h"
#include "engine/query/weight.h"

namespace lumidex {

class TopDocs {
 public:
  using Fruit = std::vector<std::pair<Score, DocAddress>>;
  using Output = Fruit;

  // REQUIRES: limit > 0 ("Limit must be strictly greater than 0.").
  static TopDocs with_limit(size_t limit);
  TopDocs and_offset(size_t offset) const {
    TopDocs out = *this;
    out.offset_ = offset;
    return out;
  }

  size_t limit() const { return limit_; }
  size_t offset() const { return offset_; }

  bool requires_scoring() const { return true; }
  Result<Fruit> collect_segment(const Weight& weight, uint32_t segment_ord, const SegmentReader& reader) const {
    return collect_segment_above(weight, segment_ord, reader, LOWEST_SCORE);
  }
  Result<Output> merge_fruits(std::vector<Fruit> fruits) const;

  // Once the fruits so far hold limit + offset hits, a later hit reaches the
  // result only by scoring strictly above the worst of the best limit +
  // offset of them (merge_fruits keeps the earlier of equal scores): that
  // score. LOWEST_SCORE before.
  Score floor_of(const std::vector<Fruit>& fruits) const;
  // The segment's hits that score strictly above `floor` (the weight is asked
  // only for those), as collect_segment gives them. Merged after fruits whose
  // floor_of is `floor`, the result is the same as with collect_segment.
  Result<Fruit> collect_segment_above(const Weight& weight, uint32_t segment_ord, const SegmentReader& reader,
                                      Score floor) const;

 private:
  TopDocs(size_t limit, size_t offset) : limit_(limit), offset_(offset) {}
  size_t limit_;
  size_t offset_;
};

}  // namespace lumidex
