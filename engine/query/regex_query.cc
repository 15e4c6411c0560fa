/*
 * Compiles a pattern once into an immutable automaton behind a shared pointer, then hands that
 * same automaton to each weight it makes, so asking for another weight never compiles the pattern
 * again.
 */
#include "engine/query/regex_query.h"

#include <string>

#include "engine/query/automaton_weight.h"
#include "engine/query/regex/regex.h"

namespace lumidex {

Result<RegexQuery> RegexQuery::from_pattern(std::string_view pattern, Field field) {
  auto regex = Regex::with_size_limit(Regex::DEFAULT_SIZE_LIMIT, pattern);
  if (!regex) return std::unexpected(LumidexError::invalid_argument(std::string(pattern)));
  return RegexQuery(std::make_shared<const Regex>(std::move(*regex)), field);
}

Result<std::unique_ptr<Weight>> RegexQuery::weight(const Searcher& /*searcher*/, bool /*scoring_enabled*/) const {
  return std::make_unique<AutomatonWeight>(field_, automaton_);
}

}  // namespace lumidex
