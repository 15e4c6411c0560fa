#include "engine/query/regex_query.h"

#include "engine/query/automaton_weight.h"

namespace lumidex {

Result<std::unique_ptr<Weight>> RegexQuery::weight(const Searcher& /*searcher*/, bool /*scoring_enabled*/) const {
  return std::make_unique<AutomatonWeight>(field_, automaton_);
}

}  // namespace lumidex
