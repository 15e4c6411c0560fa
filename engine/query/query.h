// Query: what a search looks for; turned into a Weight once per search.
#pragma once

#include <memory>

#include "engine/common/error.h"
#include "engine/query/weight.h"

namespace lumidex {

// The searcher a query runs on (engine/reader); queries that need no
// collection statistics never look inside it.
class Searcher;

class Query {
 public:
  virtual ~Query() = default;
  virtual Result<std::unique_ptr<Weight>> weight(const Searcher& searcher, bool scoring_enabled) const = 0;
};

}  // namespace lumidex
