// RegexQuery: the documents in which one field holds at least one term that a
// regular expression matches completely; every hit scores the same.
#pragma once

#include <memory>
#include <string_view>

#include "engine/common/field.h"
#include "engine/fst/automaton.h"
#include "engine/query/query.h"

namespace lumidex {

class RegexQuery final : public Query {
 public:
  // Compiles `pattern` (size limit 10 MiB). Any failure is InvalidArgument
  // holding the pattern text; the reason is not kept.
  static Result<RegexQuery> from_pattern(std::string_view pattern, Field field);
  // A query over any automaton (the regex's, or another one in tests).
  RegexQuery(std::shared_ptr<const TermAutomaton> automaton, Field field)
      : automaton_(std::move(automaton)), field_(field) {}

  // The weight shares the automaton; neither argument is looked at.
  Result<std::unique_ptr<Weight>> weight(const Searcher& searcher, bool scoring_enabled) const override;

  Field field() const { return field_; }
  const std::shared_ptr<const TermAutomaton>& automaton() const { return automaton_; }

 private:
  std::shared_ptr<const TermAutomaton> automaton_;
  Field field_;
};

}  // namespace lumidex
