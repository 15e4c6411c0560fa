#include "engine/query/automaton_weight.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/core/segment_test_support.h"
#include "engine/fst/prefix_automaton.h"
#include "engine/query/regex_query.h"
#include "engine/schema/text_options.h"

namespace lumidex {
namespace {

using testing_support::text_document;
using testing_support::write_segment;

std::shared_ptr<const TermAutomaton> prefix(std::string_view text) {
  return std::make_shared<PrefixAutomaton>(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

struct Fixture {
  Field name;
  Field other;
  Index index;
  SegmentReader reader;
};

Fixture make_fixture(const std::vector<std::string>& names) {
  SchemaBuilder builder = Schema::builder();
  Field name = builder.add_text_field("name", TEXT | STORED);
  Field other = builder.add_text_field("other", TEXT);
  Index index = *Index::create_from_tempdir(std::move(builder).build());
  std::vector<Document> docs;
  for (const std::string& text : names) docs.push_back(text_document({{name, text}}));
  auto meta = write_segment(index, docs);
  EXPECT_TRUE(meta.has_value()) << meta.error().debug();
  auto reader = SegmentReader::open(index.segment(*meta));
  EXPECT_TRUE(reader.has_value()) << reader.error().debug();
  return Fixture{name, other, index, *reader};
}

std::vector<std::pair<DocId, Score>> run(const AutomatonWeight& weight, const SegmentReader& reader, Score boost) {
  auto scorer = weight.scorer(reader, boost);
  EXPECT_TRUE(scorer.has_value()) << scorer.error().debug();
  std::vector<std::pair<DocId, Score>> out;
  for (DocId d = (*scorer)->doc(); d != TERMINATED; d = (*scorer)->advance()) out.emplace_back(d, (*scorer)->score());
  return out;
}

TEST(AutomatonWeight, DocumentsOfEveryAcceptedTermOnceInOrder) {
  // "rep" matches report, reports and repo; the terms come in byte order
  // (repo, report, reports) while their documents interleave.
  Fixture f = make_fixture({"reports q3", "x", "report repo", "y", "repo", "report reports", "z"});
  AutomatonWeight weight(f.name, prefix("rep"));
  EXPECT_EQ(run(weight, f.reader, 1.0f),
            (std::vector<std::pair<DocId, Score>>{{0, 1.0f}, {2, 1.0f}, {4, 1.0f}, {5, 1.0f}}));
  auto scorer = weight.scorer(f.reader, 1.0f);
  ASSERT_TRUE(scorer.has_value());
  EXPECT_EQ((*scorer)->size_hint(), 4u);
  // Every document scores the boost.
  for (const auto& [doc, score] : run(weight, f.reader, 0.25f)) EXPECT_EQ(score, 0.25f) << doc;
}

TEST(AutomatonWeight, NoMatchingTermAndFieldsWithoutTerms) {
  Fixture f = make_fixture({"alpha", "beta"});
  EXPECT_TRUE(run(AutomatonWeight(f.name, prefix("zz")), f.reader, 1.0f).empty());
  EXPECT_TRUE(run(AutomatonWeight(f.other, prefix("")), f.reader, 1.0f).empty());
  EXPECT_EQ(run(AutomatonWeight(f.name, std::make_shared<AlwaysMatch>()), f.reader, 1.0f).size(), 2u);
}

TEST(AutomatonWeight, SeekPastTheLastDocumentTerminates) {
  Fixture f = make_fixture({"a1", "a2", "b", "a3"});
  auto scorer = AutomatonWeight(f.name, prefix("a")).scorer(f.reader, 1.0f);
  ASSERT_TRUE(scorer.has_value());
  EXPECT_EQ((*scorer)->seek(2), 3u);
  EXPECT_EQ((*scorer)->seek(4), TERMINATED);
}

TEST(AutomatonWeight, Explain) {
  Fixture f = make_fixture({"apple", "banana"});
  AutomatonWeight weight(f.name, prefix("app"));
  auto hit = weight.explain(f.reader, 0);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(*hit, (Explanation{"AutomatonScorer", 1.0f}));
  auto miss = weight.explain(f.reader, 1);
  ASSERT_FALSE(miss.has_value());
  EXPECT_EQ(miss.error().display(), "An invalid argument was passed: 'Document does not exist'");
}

TEST(AutomatonWeight, PostingsPastTheSegmentEndAreCorruption) {
  Fixture f = make_fixture({"a", "b", "c", "a d"});
  auto inverted_index = f.reader.inverted_index(f.name);
  ASSERT_TRUE(inverted_index.has_value());
  // The postings of "a" name document 3; a segment that claims 3 documents
  // cannot hold it.
  auto docs = automaton_matches(**inverted_index, prefix("a"), 3);
  ASSERT_FALSE(docs.has_value());
  EXPECT_EQ(docs.error().kind(), LumidexError::Kind::DataCorruption);
  EXPECT_TRUE(automaton_matches(**inverted_index, prefix("b"), 3).has_value());
}

// The pruning walk against the plain scorer: for random names and patterns,
// several first windows (one document, a few, past the segment) and callbacks
// that stop after `limit` documents, the documents called back are exactly
// the scorer's first `limit`, in order, and none is called back once the
// threshold stops them.
TEST(AutomatonWeight, PruningGivesTheScorersFirstDocumentsForAnyWindow) {
  std::mt19937 rng(17);
  const char* const words[] = {"report", "reports", "final", "inv", "2021", "abc", "a1c", "photo", "x", "zeta"};
  const char* const patterns[] = {".*",      "report.*", ".*final.*", "inv.*2021.*", "a.c.*", "zzzz.*",
                                  "[a-p].*", ".*o.*",    "x",         "(x|zeta)",    ".*1.*", "reports"};
  for (int round = 0; round < 6; ++round) {
    std::vector<std::string> names;
    const int num_docs = 1 + static_cast<int>(rng() % 300);
    for (int i = 0; i < num_docs; ++i) {
      std::string name;
      for (int w = static_cast<int>(rng() % 3); w >= 0; --w) name += std::string(words[rng() % std::size(words)]) + " ";
      names.push_back(rng() % 10 == 0 ? std::string("-") : name);  // some documents without a term
    }
    Fixture f = make_fixture(names);
    for (const char* pattern : patterns) {
      auto query = RegexQuery::from_pattern(pattern, f.name);
      ASSERT_TRUE(query.has_value());
      std::vector<DocId> expected;
      for (const auto& [doc, score] : run(AutomatonWeight(f.name, query->automaton()), f.reader, 1.0f)) {
        expected.push_back(doc);
      }
      // A first window of 0 looks at every document in the second.
      for (uint32_t window : {0u, 1u, 7u, 64u, AutomatonWeight::FIRST_WINDOW_DOCS}) {
        AutomatonWeight weight(f.name, query->automaton(), window);
        for (size_t limit : {size_t{1}, size_t{3}, size_t{10}, size_t{1000}}) {
          std::vector<DocId> got;
          bool called_after_stop = false;
          auto done = weight.for_each_pruning(LOWEST_SCORE, f.reader, [&](DocId doc, Score score) {
            called_after_stop |= got.size() >= limit;
            EXPECT_EQ(score, 1.0f);
            got.push_back(doc);
            return got.size() >= limit ? score : LOWEST_SCORE;
          });
          ASSERT_TRUE(done.has_value()) << done.error().debug();
          const std::vector<DocId> first(
              expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(std::min(limit, expected.size())));
          EXPECT_EQ(got, first) << pattern << " window " << window << " limit " << limit << " docs " << num_docs;
          EXPECT_FALSE(called_after_stop) << pattern;
        }
      }
    }
  }
}

// An automaton that accepts every term of a field with norms is answered from
// the norms (documents with a token) rather than from the postings. Against
// the plain postings walk, for random documents and fields where that holds
// and where it nearly holds: a "raw" field whose terms may hold a newline,
// which `.` does not match, a field without norms, words that are sometimes
// absent from a segment (`[^z].*` accepts every term but "zeta"), values that
// give no token, and documents without the field.
TEST(AutomatonWeight, EveryTermAcceptedMatchesThePostingsWalk) {
  const TextOptions raw_with_norms = TextOptions().set_indexing_options(
      TextFieldIndexing().set_tokenizer(TokenizerName::from_static("raw")).set_fieldnorms(true));
  const TextOptions without_norms = TextOptions().set_indexing_options(
      TextFieldIndexing().set_tokenizer(TokenizerName::from_static("default")).set_fieldnorms(false));
  const char* const words[] = {"report", "final", "a1c", "x", "café", "zeta", "-", "two\nlines", ""};
  const char* const patterns[] = {".*", "[^z].*", ".*[^-].*", "(.|\n)*", "(?s).*", "[a-z0-9]*", ".*final.*", "x"};
  std::mt19937 rng(23);
  for (int round = 0; round < 8; ++round) {
    SchemaBuilder builder = Schema::builder();
    const Field fields[] = {builder.add_text_field("name", TEXT), builder.add_text_field("raw", raw_with_norms),
                            builder.add_text_field("plain", without_norms)};
    Index index = *Index::create_from_tempdir(std::move(builder).build());
    // Rounds go through all words, no "zeta" nor newline, and ASCII only.
    const size_t num_words = round % 3 == 0 ? std::size(words) : round % 3 == 1 ? 5 : 4;
    std::vector<Document> docs;
    const int num_docs = 1 + static_cast<int>(rng() % 400);
    for (int i = 0; i < num_docs; ++i) {
      Document doc;
      for (Field field : fields) {
        if (rng() % 8 == 0) continue;  // no value for the field
        std::string text = words[rng() % num_words];
        if (rng() % 2 == 0) text += std::string(" ") + words[rng() % num_words];
        // Half the rounds add ids and numbered parts, as real keys do: more
        // terms than a short first look reads, so the field's alphabet is
        // asked (from the segment's n-grams), which must not change a hit.
        if (round % 2 == 1 && rng() % 2 == 0) text += " part" + std::to_string(rng() % 100000);
        if (round % 2 == 1 && rng() % 3 == 0) text += fmt::format(" {:x}", rng());
        doc.add_text(field, text);
      }
      docs.push_back(std::move(doc));
    }
    auto meta = write_segment(index, docs);
    ASSERT_TRUE(meta.has_value()) << meta.error().debug();
    auto reader = SegmentReader::open(index.segment(*meta));
    ASSERT_TRUE(reader.has_value()) << reader.error().debug();
    for (Field field : fields) {
      auto inverted_index = reader->inverted_index(field);
      ASSERT_TRUE(inverted_index.has_value());
      for (const char* pattern : patterns) {
        auto query = RegexQuery::from_pattern(pattern, field);
        ASSERT_TRUE(query.has_value()) << pattern;
        auto plain = automaton_matches(**inverted_index, query->automaton(), reader->max_doc());
        ASSERT_TRUE(plain.has_value());
        std::vector<DocId> expected;
        for (DocId doc = 0; doc < reader->max_doc(); ++doc) {
          if (plain->contains(doc)) expected.push_back(doc);
        }
        const std::string context =
            std::string(pattern) + " field " + std::to_string(field.field_id()) + " round " + std::to_string(round);
        std::vector<DocId> scored;
        for (const auto& [doc, score] : run(AutomatonWeight(field, query->automaton()), *reader, 1.0f)) {
          scored.push_back(doc);
        }
        EXPECT_EQ(scored, expected) << context;
        auto scorer = AutomatonWeight(field, query->automaton()).scorer(*reader, 1.0f);
        ASSERT_TRUE(scorer.has_value());
        EXPECT_EQ((*scorer)->size_hint(), expected.size()) << context;
        for (uint32_t window : {0u, 1u, 64u, AutomatonWeight::FIRST_WINDOW_DOCS}) {
          std::vector<DocId> pruned;
          auto done = AutomatonWeight(field, query->automaton(), window)
                          .for_each_pruning(LOWEST_SCORE, *reader, [&](DocId doc, Score) {
                            pruned.push_back(doc);
                            return LOWEST_SCORE;
                          });
          ASSERT_TRUE(done.has_value()) << done.error().debug();
          EXPECT_EQ(pruned, expected) << context << " window " << window;
        }
      }
    }
  }
}

TEST(RegexQuery, FromPatternRunsTheRegexAndReportsBadPatterns) {
  Fixture f = make_fixture({"invoice2021", "inv-2021", "final report", "semifinal"});
  auto query = RegexQuery::from_pattern(".*final.*", f.name);
  ASSERT_TRUE(query.has_value());
  EXPECT_EQ(query->field(), f.name);
  AutomatonWeight weight(f.name, query->automaton());
  EXPECT_EQ(run(weight, f.reader, 1.0f), (std::vector<std::pair<DocId, Score>>{{2, 1.0f}, {3, 1.0f}}));
  auto inv = RegexQuery::from_pattern("inv.*2021.*", f.name);
  ASSERT_TRUE(inv.has_value());
  EXPECT_EQ(run(AutomatonWeight(f.name, inv->automaton()), f.reader, 1.0f),
            (std::vector<std::pair<DocId, Score>>{{0, 1.0f}}));
  for (std::string_view bad : {"(report", "a{2,1}", "x*?", "^a"}) {
    auto failed = RegexQuery::from_pattern(bad, f.name);
    ASSERT_FALSE(failed.has_value()) << bad;
    EXPECT_EQ(failed.error().kind(), LumidexError::Kind::InvalidArgument);
    EXPECT_EQ(failed.error().text(), bad);
  }
}

}  // namespace
}  // namespace lumidex
