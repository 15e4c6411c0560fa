// The reference answer of the regex search tests (header-only, included by
// tests only): a segment's matching documents found by the plain walk over
// every term the automaton accepts, deleted documents left out.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "engine/core/segment_reader.h"
#include "engine/query/automaton_weight.h"
#include "engine/query/regex_query.h"

namespace lumidex::testing_support {

inline std::vector<DocId> walked(const SegmentReader& reader, Field field, const RegexQuery& query) {
  auto inverted_index = reader.inverted_index(field);
  EXPECT_TRUE(inverted_index.has_value());
  auto docs = automaton_matches(**inverted_index, query.automaton(), reader.max_doc());
  EXPECT_TRUE(docs.has_value()) << docs.error().debug();
  std::vector<DocId> out;
  for (DocId doc = 0; doc < reader.max_doc(); ++doc) {
    if (docs->contains(doc) && !reader.is_deleted(doc)) out.push_back(doc);
  }
  return out;
}

}  // namespace lumidex::testing_support
