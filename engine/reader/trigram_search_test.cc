// Searches answered through the term n-gram side index, checked against the
// plain dictionary walk over realistic S3 names: segments written by the
// real IndexWriter, a merged segment, and a segment without the side index.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/s3_records.h"
#include "engine/collector/top_docs.h"
#include "engine/core/segment_test_support.h"
#include "engine/indexer/index_writer.h"
#include "engine/indexer/merge_policy.h"
#include "engine/indexer/segment_updater.h"
#include "engine/query/automaton_weight.h"
#include "engine/query/regex_query.h"
#include "engine/query/trigram_lookup.h"
#include "engine/reader/index_reader.h"
#include "engine/reader/regex_walk_test_support.h"

namespace lumidex {
namespace {

using quarvix::bench::generated_documents;
using quarvix::bench::QuarvixFields;

constexpr size_t HEAP = 15'000'000;

using testing_support::walked;

// Collects a segment's matches through the weight's scorer. A new scorer already stands on its
// first match, so doc() is read before the first advance(); with no match it stands at TERMINATED
// and the result is empty.
std::vector<DocId> scored(const SegmentReader& reader, Field field, const RegexQuery& query) {
  auto scorer = AutomatonWeight(field, query.automaton()).scorer(reader, 1.0f);
  EXPECT_TRUE(scorer.has_value()) << scorer.error().debug();
  std::vector<DocId> out;
  for (DocId doc = (*scorer)->doc(); doc != TERMINATED; doc = (*scorer)->advance()) out.push_back(doc);
  return out;
}

// Collects the matches through the pruning walk instead. The callback answers each hit with
// LOWEST_SCORE, the threshold the walk began with, so the bar never rises and no hit may be
// skipped.
std::vector<DocId> pruned(const SegmentReader& reader, Field field, const RegexQuery& query, uint32_t window) {
  std::vector<DocId> out;
  auto done =
      AutomatonWeight(field, query.automaton(), window).for_each_pruning(LOWEST_SCORE, reader, [&](DocId doc, Score) {
        out.push_back(doc);
        return LOWEST_SCORE;
      });
  EXPECT_TRUE(done.has_value()) << done.error().debug();
  return out;
}

// The name terms of the documents, for patterns built from real pieces.
std::vector<std::string> name_terms(const Index& index, const std::vector<Document>& docs, Field name) {
  TextAnalyzer analyzer = *index.tokenizers().get("default");
  // A set, so a term held by many documents is listed once and in sorted order; a seeded generator
  // then picks the same terms from the same documents.
  std::set<std::string> terms;
  for (const Document& doc : docs) {
    for (const FieldValue& value : doc.field_values()) {
      if (value.field != name) continue;
      BoxTokenStream stream = analyzer.token_stream(*value.value.as_text());
      while (stream->advance()) terms.insert(stream->token().text);
    }
  }
  return {terms.begin(), terms.end()};
}

// Patterns as the search box sends them after a leading `*` (`.*piece.*`),
// a few shapes beyond, and some that no trigram serves (walked).
std::vector<std::string> patterns(const std::vector<std::string>& terms, std::mt19937& rng) {
  // Fixed shapes first: plain pieces, a class, an alternation, an optional group. `.*a.c.*` and
  // `.*-.*` hold no run of three fixed characters.
  std::vector<std::string> out = {".*final.*",         ".*2021.*",     ".*log.*",  ".*part.*",        ".*[0-9]a.*",
                                  ".*(final|draft).*", ".*fin(al)?.*", ".*zzzz.*", "[a-f0-9]+cafe.*", ".*",
                                  ".*a.c.*",           ".*jpg",        ".*-.*"};
  // Adds up to 60 patterns cut from real terms. Short terms and pieces with punctuation are
  // skipped without a retry, so the list ends up with 13 to 73 entries. `terms` must not be empty,
  // since its size is a divisor.
  for (int i = 0; i < 60; ++i) {
    const std::string& term = terms[rng() % terms.size()];
    // This also guards the arithmetic below: a term of 2 would make the divisor zero, and a term
    // of 1 would wrap the unsigned subtraction.
    if (term.size() < 3) continue;
    // A piece has 3 to 7 characters and fits in its term. For a term of 4, min(5, 2) allows
    // lengths 3 and 4; for a term of 10, min(5, 8) allows 3 to 7, and length 7 leaves starts 0 to
    // 3.
    const size_t len = 3 + rng() % std::min<size_t>(5, term.size() - 2);
    const size_t start = rng() % (term.size() - len + 1);
    std::string piece = term.substr(start, len);
    // Only patterns the regex syntax takes as literals.
    bool plain = true;
    // The cast matters for bytes above 127: where char is signed they would be negative, which
    // isalnum does not accept.
    for (char c : piece) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) != 0);
    if (!plain) continue;
    switch (rng() % 4) {
      case 0: out.push_back(".*" + piece + ".*"); break;
      case 1: out.push_back(".*" + piece); break;
      // The second character becomes a wildcard: the piece `2021` gives `.*2.21.*`, which breaks
      // up its run of fixed characters.
      case 2: out.push_back(".*" + piece.substr(0, 1) + "." + piece.substr(2) + ".*"); break;
      // No `.*` here: only lowercase letters and digits may come before the piece and only digits
      // after it, so fewer terms around it match.
      default: out.push_back("[a-z0-9]*" + piece + "[0-9]*"); break;
    }
  }
  return out;
}

// Every segment of `searcher`, every pattern: the scorer and the pruning
// walk give the plain walk's documents. Counts in `answered` the (segment,
// pattern) pairs the trigram lists answered.
void check_equal(const Searcher& searcher, Field name, const std::vector<std::string>& patterns, bool expect_ngrams,
                 size_t& answered) {
  // Reset on each call, so a caller that loops over fields is left with the last call's count. It
  // is an out parameter because the ASSERT macros need a function returning void.
  answered = 0;
  for (const SegmentReader& reader : searcher.segment_readers()) {
    auto ngrams = reader.term_ngrams(name);
    ASSERT_TRUE(ngrams.has_value()) << ngrams.error().debug();
    // The section must be present in every segment or in none; a mix of the two fails here.
    EXPECT_EQ(ngrams->has_value(), expect_ngrams);
    auto inverted_index = reader.inverted_index(name);
    for (const std::string& pattern : patterns) {
      auto query = RegexQuery::from_pattern(pattern, name);
      ASSERT_TRUE(query.has_value()) << pattern;
      // The reference is computed per segment, in ascending document order, so the comparisons
      // below check order and duplicates as well as membership.
      const std::vector<DocId> expected = walked(reader, name, *query);
      EXPECT_EQ(scored(reader, name, *query), expected) << pattern;
      // The window may change how the walk proceeds but not what it finds, so both sizes must give
      // the same list.
      for (uint32_t window : {64u, AutomatonWeight::FIRST_WINDOW_DOCS}) {
        EXPECT_EQ(pruned(reader, name, *query, window), expected) << pattern << " window " << window;
      }
      // The searches above do not tell which route they took, so the lookup is run again by
      // itself. There is no plan when the pattern offers no usable trigrams, and no lookup when
      // the segment has no section.
      std::optional<TrigramPlan> plan = plan_trigram_lookup(*query->automaton());
      if (plan && *ngrams) {
        auto terms = trigram_accepted_terms((*inverted_index)->terms(), **ngrams, *plan, *query->automaton());
        ASSERT_TRUE(terms.has_value()) << terms.error().debug();
        // An error fails the test, while an empty optional only means the lists gave no answer for
        // this pattern, so the pair is left uncounted.
        if (terms->has_value()) ++answered;
      }
    }
  }
}

// Runs one set of patterns over four segments, then over the single segment merged from them, and
// finally checks which n-gram files remain on disk.
TEST(TrigramSearch, RealisticNamesGiveTheWalksDocumentsBeforeAndAfterAMerge) {
  QuarvixFields fields = QuarvixFields::make();
  Index index = *Index::create_from_tempdir(fields.schema);
  auto writer = index.writer_with_num_threads(1, HEAP);
  ASSERT_TRUE(writer.has_value()) << writer.error().debug();
  SegmentUpdater updater = writer->segment_updater();
  // Keeps background merges from folding the segments, so that the count of four below holds and
  // the only merge is the one asked for explicitly.
  updater.set_merge_policy(std::make_shared<NoMergePolicy>());
  const std::vector<Document> docs = generated_documents(4000, fields, 7);
  for (size_t i = 0; i < docs.size(); ++i) {
    ASSERT_TRUE(writer->add_document(docs[i]).has_value());
    // 4000 documents with a commit after indexes 999, 1999, 2999 and 3999 give four segments, and
    // none is left uncommitted.
    if (i % 1000 == 999) {
      ASSERT_TRUE(writer->commit().has_value());
    }
  }
  std::mt19937 rng(11);
  const std::vector<std::string> queries = patterns(name_terms(index, docs, fields.name), rng);

  auto reader = index.reader();
  ASSERT_TRUE(reader.has_value());
  auto searcher = reader->searcher();
  ASSERT_EQ(searcher->segment_readers().size(), 4u);
  // Most patterns are answered from the lists, not the walk.
  size_t answered = 0;
  check_equal(*searcher, fields.name, queries, true, answered);
  // Half of all (segment, pattern) pairs: with 60 patterns there are 240 pairs, and more than 120
  // must be answered.
  EXPECT_GT(answered, queries.size() * 4 / 2);

  std::vector<SegmentId> ids;
  for (const SegmentReader& segment : searcher->segment_readers()) ids.push_back(segment.segment_id());
  auto merged = updater.merge(ids);
  ASSERT_TRUE(merged.has_value());
  auto merged_meta = merged->wait();
  ASSERT_TRUE(merged_meta.has_value()) << merged_meta.error().debug();
  // Waited for before the new reader is opened, so that the reader finds the merged segment and
  // not its sources.
  ASSERT_TRUE(updater.wait_merging_threads().has_value());
  auto after = index.reader();
  ASSERT_TRUE(after.has_value());
  auto merged_searcher = after->searcher();
  ASSERT_EQ(merged_searcher->segment_readers().size(), 1u);
  check_equal(*merged_searcher, fields.name, queries, true, answered);
  // One segment is left, so the bar is half the patterns: more than 30 of 60.
  EXPECT_GT(answered, queries.size() / 2);

  // Whole searches agree with the hits the documents hold.
  for (const char* pattern : {".*final.*", ".*2021.*"}) {
    auto query = RegexQuery::from_pattern(pattern, fields.name);
    auto before_hits = searcher->search(*query, TopDocs::with_limit(1000));
    auto after_hits = merged_searcher->search(*query, TopDocs::with_limit(1000));
    ASSERT_TRUE(before_hits.has_value() && after_hits.has_value());
    // Only the counts are compared, because the merge gives documents new addresses. Both sides
    // are capped at the same limit of 1000.
    EXPECT_EQ(before_hits->size(), after_hits->size()) << pattern;
  }

  // The side index is listed with its segment and collected with it once
  // no searcher holds the sources (at the next commit).
  { [[maybe_unused]] auto dropped = std::move(searcher); }
  { [[maybe_unused]] auto dropped = std::move(merged_searcher); }
  // A dropped lease goes back to its reader's pool, so the old searchers live on until the readers
  // themselves are replaced. Both are replaced before the commit, whose clean-up could not remove
  // the source files otherwise.
  reader = index.reader();
  after = index.reader();
  ASSERT_TRUE(writer->add_document(docs[0]).has_value());
  ASSERT_TRUE(writer->commit().has_value());
  const std::string ngram_file = merged_meta->relative_path(SegmentFileKind::TermNgrams).string();
  EXPECT_TRUE(merged_meta->list_files().contains(ngram_file));
  EXPECT_TRUE(*index.directory().exists(ngram_file));
  for (const SegmentId& id : ids) {
    const std::string source = id.uuid_string() + ".ngram";
    EXPECT_FALSE(*index.directory().exists(source)) << source << " outlived its segment";
  }
}

// `docs` in three commits, the first two segments then merged, into an
// index whose n-gram sections are `ngram_fields`: sections come from the
// segment writer and from the merger.
void write_index(const QuarvixFields& fields, const std::vector<Document>& docs,
                 std::optional<std::vector<Field>> ngram_fields, std::optional<Index>& out) {
  Index index = *Index::create_from_tempdir(fields.schema);
  // Set before the writer exists, so that the segments it writes and the later merge follow the
  // same choice of fields.
  index.set_term_ngram_fields(std::move(ngram_fields));
  auto writer = index.writer_with_num_threads(1, HEAP);
  ASSERT_TRUE(writer.has_value()) << writer.error().debug();
  SegmentUpdater updater = writer->segment_updater();
  updater.set_merge_policy(std::make_shared<NoMergePolicy>());
  for (size_t i = 0; i < docs.size(); ++i) {
    ASSERT_TRUE(writer->add_document(docs[i]).has_value());
    // 1500 documents give a step of 500 and commits after indexes 499, 999 and 1499. The size
    // should be a multiple of 3, or the last documents stay uncommitted; below 3 the step is zero
    // and the modulo is undefined.
    if (i % (docs.size() / 3) == docs.size() / 3 - 1) {
      ASSERT_TRUE(writer->commit().has_value());
    }
  }
  auto metas = index.searchable_segment_metas();
  ASSERT_TRUE(metas.has_value() && metas->size() == 3u);
  // Leaves two segments: one made by the merger and one straight from the writer.
  auto merged = updater.merge({(*metas)[0].id(), (*metas)[1].id()});
  ASSERT_TRUE(merged.has_value());
  ASSERT_TRUE(merged->wait().has_value());
  ASSERT_TRUE(updater.wait_merging_threads().has_value());
  // Filled as the last step, so `out` stays empty if an assertion above returned early; callers
  // check it before use.
  out.emplace(std::move(index));
}

// An index built with no field choice serves as the yardstick: each narrower choice must find as
// many documents in every text field, with or without a section for it.
TEST(TrigramSearch, OnlyTheChosenFieldsGetSectionsAndTheOthersSearchAlike) {
  const QuarvixFields fields = QuarvixFields::make();
  const std::vector<Field> text_fields = {fields.name, fields.size, fields.bucket, fields.mod_time, fields.type};
  const std::vector<Document> docs = generated_documents(1500, fields, 13);
  // Pieces of names, sizes, times, buckets and types; a leading `.*` each.
  const std::vector<std::string> queries = {".*final.*", ".*2021.*", ".*log.*", ".*00.*",   ".*17.*",
                                            ".*a.c.*",   ".*-.*",    ".*ject",  ".*zzzz.*", ".*"};
  size_t answered = 0;
  std::optional<Index> every;
  write_index(fields, docs, std::nullopt, every);
  ASSERT_TRUE(every.has_value());
  // The reader is a temporary that goes at the end of this statement; the lease shares ownership
  // of the pool's queue and stays usable.
  auto every_searcher = every->reader()->searcher();
  for (Field field : text_fields) check_equal(*every_searcher, field, queries, true, answered);

  // An empty list is not the same as nullopt: it gives no field a section, while nullopt gives one
  // to each field tested here.
  for (const std::vector<Field>& chosen : {std::vector{fields.name}, std::vector<Field>{}}) {
    std::optional<Index> index;
    write_index(fields, docs, chosen, index);
    ASSERT_TRUE(index.has_value());
    auto searcher = index->reader()->searcher();
    ASSERT_EQ(searcher->segment_readers().size(), 2u);
    for (Field field : text_fields) {
      const bool has_section = std::ranges::find(chosen, field) != chosen.end();
      // Sections for the chosen fields alone, and each segment's searches
      // give the walk's documents either way.
      check_equal(*searcher, field, queries, has_section, answered);
      if (!has_section) {
        EXPECT_EQ(answered, 0u) << field.debug();
      }
      for (const std::string& pattern : queries) {
        auto query = RegexQuery::from_pattern(pattern, field);
        ASSERT_TRUE(query.has_value()) << pattern;
        // The limit equals the number of documents, so no hit is cut off and the counts are
        // complete.
        auto hits = searcher->search(*query, TopDocs::with_limit(docs.size()));
        auto every_hits = every_searcher->search(*query, TopDocs::with_limit(docs.size()));
        ASSERT_TRUE(hits.has_value() && every_hits.has_value()) << pattern;
        EXPECT_EQ(hits->size(), every_hits->size()) << field.debug() << " " << pattern;
      }
    }
  }
}

// With no section to consult, each search must still give the walk's documents, and no pattern may
// count as answered by the lists.
TEST(TrigramSearch, ASegmentWithoutTheSideIndexIsWalked) {
  QuarvixFields fields = QuarvixFields::make();
  Index index = *Index::create_from_tempdir(fields.schema);
  const std::vector<Document> docs = generated_documents(800, fields, 3);
  // Written the way segments were before the side index existed.
  auto meta = testing_support::write_segment(index, docs);
  ASSERT_TRUE(meta.has_value()) << meta.error().debug();
  ASSERT_TRUE(testing_support::commit_segments(index, {*meta}).has_value());
  auto reader = index.reader();
  ASSERT_TRUE(reader.has_value());
  std::mt19937 rng(5);
  size_t answered = 0;
  check_equal(*reader->searcher(), fields.name, patterns(name_terms(index, docs, fields.name), rng), false, answered);
  EXPECT_EQ(answered, 0u);
}

}  // namespace
}  // namespace lumidex
