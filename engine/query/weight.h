// Weight: a query prepared for one search, asked for one scorer per segment.
#pragma once

#include <functional>
#include <limits>
#include <memory>

#include "engine/common/error.h"
#include "engine/core/segment_reader.h"
#include "engine/query/doc_set.h"
#include "engine/query/explanation.h"

namespace lumidex {

// Receives (doc, score) and returns the new threshold.
using PruningCallback = std::function<Score(DocId, Score)>;

// The lowest finite score: a threshold every real score passes.
inline constexpr Score LOWEST_SCORE = std::numeric_limits<Score>::lowest();

class Weight {
 public:
  virtual ~Weight() = default;

  // The segment's matching documents, each scored; `boost` scales the scores.
  virtual Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const = 0;
  virtual Result<Explanation> explain(const SegmentReader& reader, DocId doc) const = 0;

  // Calls `callback` for each document whose score is strictly above the
  // threshold, in document order; the callback returns the new threshold.
  virtual Result<void> for_each_pruning(Score threshold, const SegmentReader& reader,
                                        const PruningCallback& callback) const {
    std::unique_ptr<Scorer> scorer = LUMIDEX_TRY(this->scorer(reader, 1.0f));
    for (DocId doc = scorer->doc(); doc != TERMINATED; doc = scorer->advance()) {
      Score score = scorer->score();
      if (score > threshold) threshold = callback(doc, score);
    }
    return {};
  }
};

}  // namespace lumidex
