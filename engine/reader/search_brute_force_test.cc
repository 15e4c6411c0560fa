// Search results checked against a brute-force scan: for random names in
// several segments and random patterns, the hits must be exactly the first
// `limit` documents, in address order, that hold a term the pattern matches
// as a whole (std::regex over the same analyzer's tokens).
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "engine/collector/top_docs.h"
#include "engine/core/segment_test_support.h"
#include "engine/query/regex_query.h"
#include "engine/reader/index_reader.h"
#include "engine/schema/text_options.h"

namespace lumidex {
namespace {

using testing_support::commit_segments;
using testing_support::text_document;
using testing_support::write_segment;

const char* const WORDS[] = {"report", "reports", "final", "inv", "invoice", "2021", "2021a", "abc", "a1c",   "ac",
                             "photo",  "data",    "log",   "x",   "xx",      "q3",   "zeta",  "s3",  "Backup"};

std::string random_name(std::mt19937& rng) {
  std::string name;
  const char* separators[] = {" ", "-", "_", "/", ".", "-v"};
  for (int i = 1 + rng() % 4; i > 0; --i) {
    if (!name.empty()) name += separators[rng() % std::size(separators)];
    name += WORDS[rng() % std::size(WORDS)];
    if (rng() % 5 == 0) name += std::to_string(rng() % 30);
  }
  return name;
}

// A pattern of literals, '.', '.*', '[a-c]', alternations and '?', as the
// search box produces and a little beyond.
std::string random_pattern(std::mt19937& rng) {
  const char* pieces[] = {"re", "port", "fin", "al", "inv", "2021",  "a",     "c",         "1",  "x",
                          "o",  "s",    ".",   ".*", ".*",  "[a-c]", "[0-9]", "(al|oice)", "s?", "e+"};
  std::string pattern;
  for (int i = rng() % 4; i >= 0; --i) pattern += pieces[rng() % std::size(pieces)];
  return pattern;
}

TEST(SearchBruteForce, RandomPatternsGiveTheFirstMatchingDocuments) {
  std::mt19937 rng(2024);
  SchemaBuilder builder = Schema::builder();
  Field name = builder.add_text_field("name", TEXT | STORED);
  Index index = *Index::create_from_tempdir(std::move(builder).build());
  TextAnalyzer analyzer = *index.tokenizers().get("default");

  // Segments in meta.json order; the brute force walks them in that order.
  std::vector<std::vector<std::string>> segments;
  std::vector<SegmentMeta> metas;
  for (size_t size : {300u, 120u, 40u, 1u}) {
    std::vector<std::string> names;
    std::vector<Document> docs;
    for (size_t i = 0; i < size; ++i) {
      names.push_back(random_name(rng));
      docs.push_back(text_document({{name, names.back()}}));
    }
    auto meta = write_segment(index, docs);
    ASSERT_TRUE(meta.has_value());
    metas.push_back(*meta);
    segments.push_back(std::move(names));
  }
  ASSERT_TRUE(commit_segments(index, metas).has_value());
  auto reader = index.reader();
  ASSERT_TRUE(reader.has_value());
  auto searcher = reader->searcher();

  for (int round = 0; round < 300; ++round) {
    std::string pattern = random_pattern(rng);
    size_t limit = round % 3 == 0 ? 1000 : 1 + rng() % 12;
    auto query = RegexQuery::from_pattern(pattern, name);
    ASSERT_TRUE(query.has_value()) << pattern;
    auto hits = searcher->search(*query, TopDocs::with_limit(limit));
    ASSERT_TRUE(hits.has_value()) << pattern;

    std::regex whole(pattern);
    std::vector<DocAddress> expected;
    for (uint32_t ord = 0; ord < segments.size() && expected.size() < limit; ++ord) {
      for (DocId doc = 0; doc < segments[ord].size() && expected.size() < limit; ++doc) {
        BoxTokenStream tokens = analyzer.token_stream(segments[ord][doc]);
        bool match = false;
        while (!match && tokens->advance()) match = std::regex_match(tokens->token().text, whole);
        if (match) expected.push_back({ord, doc});
      }
    }
    std::vector<DocAddress> got;
    for (const auto& [score, address] : *hits) {
      EXPECT_EQ(score, 1.0f);
      got.push_back(address);
      auto doc = searcher->doc(address);
      ASSERT_TRUE(doc.has_value());
      EXPECT_EQ(*doc->get_first(name)->as_text(), segments[address.segment_ord][address.doc_id]);
    }
    ASSERT_EQ(got, expected) << "pattern " << pattern << " limit " << limit;
  }
}

}  // namespace
}  // namespace lumidex
