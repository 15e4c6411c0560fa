// A merged index answers like one built in a single segment: random
// documents, random commit points, merges on, then the same documents in one
// commit; every regular expression finds the same stored documents in both.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/collector/top_docs.h"
#include "engine/indexer/index_writer.h"
#include "engine/query/regex_query.h"
#include "engine/reader/index_reader.h"

namespace lumidex {
namespace {

constexpr size_t HEAP = 12'000'000;

struct Corpus {
  SchemaBuilder builder;
  Field name = builder.add_text_field("name", TEXT | STORED);
  Schema schema = std::move(builder).build();
};

// The stored names a regular expression finds, sorted (addresses differ
// between the two indexes; the documents must not).
std::multiset<std::string> found(const Index& index, Field name, const std::string& pattern) {
  auto reader = index.reader_builder().reload_policy(ReloadPolicy::Manual).num_searchers(1).try_into();
  EXPECT_TRUE(reader.has_value());
  auto searcher = reader->searcher();
  auto query = RegexQuery::from_pattern(pattern, name);
  EXPECT_TRUE(query.has_value());
  auto hits = searcher->search(*query, TopDocs::with_limit(100'000));
  EXPECT_TRUE(hits.has_value());
  std::multiset<std::string> out;
  for (const auto& [score, address] : *hits) {
    auto document = searcher->doc(address);
    EXPECT_TRUE(document.has_value());
    out.emplace(*document->get_first(name)->as_text());
  }
  return out;
}

TEST(MergedSearch, MergedIndexFindsWhatOneSegmentFinds) {
  uint32_t seed = 20261216;
  if (const char* env = std::getenv("LUMIDEX_TEST_SEED")) seed = static_cast<uint32_t>(std::strtoul(env, nullptr, 10));
  SCOPED_TRACE(fmt::format("seed {} (rerun with LUMIDEX_TEST_SEED={})", seed, seed));
  std::mt19937 random(seed);
  static constexpr const char* WORDS[] = {"invoice", "report", "beach", "cat", "q1", "draft", "final", "log"};
  Corpus corpus;
  std::vector<Document> documents;
  for (int i = 0; i < 400; ++i) {
    std::string text = fmt::format("u{}", i);
    for (int words = random() % 4; words > 0; --words) {
      text += fmt::format(" {}{}", WORDS[random() % std::size(WORDS)], random() % 3 == 0 ? "" : "s");
    }
    Document document;
    document.add_text(corpus.name, text);
    documents.push_back(std::move(document));
  }

  Index merged = Index::create_from_tempdir(corpus.schema).value();
  {
    IndexWriter writer = merged.writer_with_num_threads(1 + random() % 2, HEAP).value();
    for (const Document& document : documents) {
      ASSERT_TRUE(writer.add_document(document).has_value());
      if (random() % 3 == 0) {
        ASSERT_TRUE(writer.commit().has_value());
      }
    }
    ASSERT_TRUE(writer.commit().has_value());
    ASSERT_TRUE(writer.segment_updater().wait_merging_threads().has_value());
    // Merges ran: far fewer segments than commits.
    EXPECT_LT(writer.segment_updater().load_meta()->segments.size(), 20u);
  }
  Index single = Index::create_from_tempdir(corpus.schema).value();
  {
    IndexWriter writer = single.writer_with_num_threads(1, HEAP).value();
    for (const Document& document : documents) ASSERT_TRUE(writer.add_document(document).has_value());
    ASSERT_TRUE(writer.commit().has_value());
    ASSERT_EQ(writer.segment_updater().load_meta()->segments.size(), 1u);
  }

  std::vector<std::string> patterns = {"inv.*", ".*port.*", "cats?", "u1.*", "q1", "[a-c].*", ".*", "nothing"};
  for (int i = 0; i < 20; ++i) patterns.push_back(fmt::format("u{}", random() % 400));
  for (const std::string& pattern : patterns) {
    std::multiset<std::string> in_merged = found(merged, corpus.name, pattern);
    EXPECT_EQ(in_merged, found(single, corpus.name, pattern)) << pattern;
    // Each document is stored once: no name comes back twice.
    EXPECT_EQ(std::set<std::string>(in_merged.begin(), in_merged.end()).size(), in_merged.size()) << pattern;
  }
  EXPECT_EQ(found(merged, corpus.name, ".*").size(), documents.size());
}

}  // namespace
}  // namespace lumidex
