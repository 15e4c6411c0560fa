// Searches that go through the documents in order (their stored names
// tokenized again) checked against the walk over every term: realistic S3
// names with accents, Cyrillic, CJK and emoji, in one or several segments
// with and without deletes, for the path the estimate picks, for each path
// forced, and for the switch from the documents to the terms at several
// budgets.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/s3_records.h"
#include "engine/collector/top_docs.h"
#include "engine/core/alive_bitset.h"
#include "engine/core/segment_test_support.h"
#include "engine/indexer/index_writer.h"
#include "engine/indexer/merge_policy.h"
#include "engine/indexer/postings_writer.h"
#include "engine/indexer/segment_updater.h"
#include "engine/query/automaton_weight.h"
#include "engine/query/regex_query.h"
#include "engine/reader/index_reader.h"
#include "engine/reader/regex_walk_test_support.h"

namespace lumidex {
namespace {

using quarvix::bench::generated_documents;
using quarvix::bench::QuarvixFields;
using Path = AutomatonWeight::PathChoice;

// Memory budget of the single indexing thread. The tests assert one segment per commit, so it must
// be large enough that no commit is flushed in parts.
constexpr size_t HEAP = 15'000'000;

// The documents path leaves documents with longer tokens to the walk; it
// must not check more than the indexer keeps.
static_assert(65'530 <= MAX_TOKEN_LEN);

// Dealt out in turn to every sixth document: document 0 takes the first name, 6 the second, and
// document 36 the first again.
const char* const OTHER_SCRIPTS[] = {"photos/2023/05/café_déjà vu-001.jpg", "документы/отчёт-2021.pdf",
                                     "写真/旅行_2022 会議資料.png",         "🎉party-2023 📷.mp4",
                                     "Zürich/Ångström niño.xlsx",           "São_Paulo/façade résumé 77.docx"};

// The mix covers different kinds of start: `inv.*2021.*` lets few first bytes through, `.*final.*`
// lets many through but requires trigrams, and `.*` accepts even the empty key and so requires
// none. In `.*é.*` the character is two bytes, too short for a trigram, while the one in `.*写.*`
// is three.
const char* const PATTERNS[] = {
    ".*",          ".*e.*",       ".*2.*", ".*pd.*",     "[0-9]+.*",    ".*x.*z.*", "report.*",
    ".*final.*",   "inv.*2021.*", "a.c.*", "zzzz.*",     ".*é.*",       ".*фото.*", ".*写.*",
    "[^a-z0-9].*", "caf.*",       ".*jpg", ".*[0-9]a.*", ".*(q1|q4).*", "users.*",  ".*ü.*",
};

using testing_support::walked;

// The live documents for_each_pruning calls back with, taking `limit` of
// them as TopDocs does (the threshold rises to the score once full).
std::vector<DocId> pruned(const SegmentReader& reader, const AutomatonWeight& weight, size_t limit) {
  std::vector<DocId> out;
  // Tracks deleted documents as well, so the order check covers each callback and not only the
  // documents kept.
  std::optional<DocId> last;
  auto done = weight.for_each_pruning(LOWEST_SCORE, reader, [&](DocId doc, Score score) {
    EXPECT_TRUE(!last || doc > *last) << "documents out of order";
    last = doc;
    if (!reader.is_deleted(doc)) out.push_back(doc);
    // Hits of one regex query all score the same and the callback needs a score strictly above the
    // threshold, so returning the score shuts out all later hits. Deleted documents do not count
    // towards `limit`: with a limit of 1 and document 0 deleted, the threshold stays at the lowest
    // until the next live hit.
    return out.size() >= limit ? score : LOWEST_SCORE;
  });
  EXPECT_TRUE(done.has_value()) << done.error().debug();
  return out;
}

// `num_docs` realistic names, a sixth of them from other scripts, in
// `num_segments` commits, merged into one when `merge`; then every `delete_every`-th document of each
// segment deleted (0: none).
Index write_index(const QuarvixFields& fields, size_t num_docs, size_t num_segments, size_t delete_every, bool merge,
                  uint64_t seed) {
  Index index = *Index::create_from_tempdir(fields.schema);
  // Set before the writer exists, so that the segments it writes carry the n-gram section the
  // tests look up.
  index.set_term_ngram_fields(std::vector{fields.name});
  std::vector<Document> docs = generated_documents(num_docs, fields, seed);
  for (size_t i = 0; i < docs.size(); i += 6) {
    Document doc;
    doc.add_text(fields.name, OTHER_SCRIPTS[(i / 6) % std::size(OTHER_SCRIPTS)]);
    // Replaces the whole generated document, so these hold the name field and nothing else.
    docs[i] = std::move(doc);
  }
  {
    auto writer = index.writer_with_num_threads(1, HEAP);
    EXPECT_TRUE(writer.has_value()) << writer.error().debug();
    SegmentUpdater updater = writer->segment_updater();
    // Keeps each commit as a segment of its own; a merge in the background would break the segment
    // count the test asserts.
    updater.set_merge_policy(std::make_shared<NoMergePolicy>());
    for (size_t i = 0; i < docs.size(); ++i) {
      EXPECT_TRUE(writer->add_document(docs[i]).has_value());
      // The commit interval is rounded up, so there are never more commits than asked for. 1000
      // documents in 3 commits give an interval of 334: commits after 334 and 668, and the second
      // condition commits the remaining 332.
      if ((i + 1) % ((docs.size() + num_segments - 1) / num_segments) == 0 || i + 1 == docs.size()) {
        EXPECT_TRUE(writer->commit().has_value());
      }
    }
    if (merge) {
      auto metas = index.searchable_segment_metas();
      EXPECT_TRUE(metas.has_value());
      std::vector<SegmentId> ids;
      for (const SegmentMeta& meta : *metas) ids.push_back(meta.id());
      // An explicit merge runs despite the policy above. It is waited for before the deletes are
      // written, so they apply to the merged segment's own document numbers.
      auto merged = updater.merge(ids);
      EXPECT_TRUE(merged.has_value());
      EXPECT_TRUE(merged->wait().has_value());
    }
    EXPECT_TRUE(updater.wait_merging_threads().has_value());
  }
  if (delete_every != 0) {
    auto metas = index.searchable_segment_metas();
    EXPECT_TRUE(metas.has_value());
    std::vector<SegmentMeta> with_deletes;
    for (const SegmentMeta& meta : *metas) {
      std::vector<bool> alive(meta.max_doc(), true);
      uint32_t deleted = 0;
      // The seed shifts the first deleted document. For 1200 documents in 4 commits the seed is
      // 1204, and 1204 % 5 = 4, so each segment of 300 loses 4, 9, ... 299: 60 documents, and
      // document 1 below makes 61. `deleted` must stay equal to the number of false entries, since
      // it goes into the segment's meta.
      for (size_t doc = seed % delete_every; doc < alive.size(); doc += delete_every, ++deleted) alive[doc] = false;
      // The first documents too: the documents path meets them first.
      if (alive.size() > 2 && alive[1]) alive[1] = false, ++deleted;
      const SegmentMeta deleted_meta = meta.with_delete_meta(deleted, 1);
      auto out = index.segment(deleted_meta).open_write(SegmentFileKind::Delete);
      EXPECT_TRUE(out.has_value());
      EXPECT_TRUE((*out)->write_all(AliveBitSet::serialize(alive)).has_value());
      // Each delete file is finished before the commit below makes its meta visible to readers.
      EXPECT_TRUE((*out)->terminate().has_value());
      with_deletes.push_back(deleted_meta);
    }
    // Each segment's new meta is in the list, so the commit drops none of them.
    EXPECT_TRUE(testing_support::commit_segments(index, with_deletes).has_value());
  }
  return index;
}

// One index layout to test. `delete_every` of 0 means no deletes, and `merge` joins the commits
// into one segment before any deletes.
struct Shape {
  size_t num_docs;
  size_t num_commits;
  size_t delete_every;
  bool merge = false;
  size_t num_segments() const { return merge ? 1 : num_commits; }
};

class DocumentOrderSearch : public testing::TestWithParam<Shape> {};

// The walk over the terms gives the expected documents of each segment. Each path, budget and
// limit must return a prefix of that list, and a whole search must return the first ten over the
// segments.
TEST_P(DocumentOrderSearch, EveryPathGivesTheWalksFirstDocuments) {
  const Shape shape = GetParam();
  const QuarvixFields fields = QuarvixFields::make();
  // The sum gives each shape a seed of its own, such as 903 for 900 documents in 3 commits.
  const Index index = write_index(fields, shape.num_docs, shape.num_commits, shape.delete_every, shape.merge,
                                  shape.num_docs + shape.num_commits);
  auto reader = index.reader();
  ASSERT_TRUE(reader.has_value()) << reader.error().debug();
  auto searcher = reader->searcher();
  ASSERT_EQ(searcher->segment_readers().size(), shape.num_segments());
  for (const SegmentReader& segment : searcher->segment_readers()) {
    auto ngrams = segment.term_ngrams(fields.name);
    ASSERT_TRUE(ngrams.has_value() && ngrams->has_value());
    // Reading documents instead of terms is only valid when the stored text tokenizes back into
    // the indexed terms, so a false flag here would leave the documents path untested.
    EXPECT_TRUE((*ngrams)->stored_text_gives_terms());
    EXPECT_TRUE((*ngrams)->terms_are_utf8());
  }
  // The second number is the budget given with the path. For the documents path it moves the
  // switch to the terms, from 0 up to the largest value, and the results must not depend on it.
  const std::pair<Path, uint32_t> paths[] = {{Path::Estimate, 0},   {Path::Terms, 0},
                                             {Path::Documents, 0},  {Path::Documents, 1},
                                             {Path::Documents, 37}, {Path::Documents, UINT32_MAX}};
  for (const char* pattern : PATTERNS) {
    auto query = RegexQuery::from_pattern(pattern, fields.name);
    ASSERT_TRUE(query.has_value()) << pattern;
    std::vector<DocAddress> first_ten;  // over the segments, as a search gives them
    for (uint32_t ord = 0; ord < searcher->segment_readers().size(); ++ord) {
      const SegmentReader& segment = searcher->segment_reader(ord);
      const std::vector<DocId> expected = walked(segment, fields.name, *query);
      // Equal scores leave the address to decide the ranking, so the best ten are the first ten in
      // segment order: 4 hits in segment 0 leave room for 6 from segment 1.
      for (DocId doc : expected) {
        if (first_ten.size() < 10) first_ten.push_back({ord, doc});
      }
      for (const auto& [path, budget] : paths) {
        AutomatonWeight weight(fields.name, query->automaton());
        weight.with_path(path, budget);
        for (size_t limit : {size_t{1}, size_t{10}, SIZE_MAX}) {
          // The smaller of the two sizes keeps the end iterator inside `expected`; SIZE_MAX
          // therefore asks for the whole list.
          std::vector<DocId> want(expected.begin(), expected.begin() + std::min(limit, expected.size()));
          EXPECT_EQ(pruned(segment, weight, limit), want)
              << pattern << " segment " << ord << " path " << static_cast<int>(path) << " budget " << budget
              << " limit " << limit;
        }
      }
    }
    // Runs the query's own weight through the collector, which also checks that deletes and the
    // joining of segments agree with the per-segment results.
    auto hits = searcher->search(*query, TopDocs::with_limit(10));
    ASSERT_TRUE(hits.has_value()) << hits.error().debug();
    std::vector<DocAddress> got;
    for (const auto& [score, address] : *hits) got.push_back(address);
    EXPECT_EQ(got, first_ten) << pattern;
  }
}

// A value indexed from tokens the caller gave is stored as its text, which
// tokenizes into other terms: the segment's section says its stored texts do
// not give its terms, and the walk answers.
TEST(DocumentOrderSearch, ValuesIndexedFromGivenTokensAreLeftToTheWalk) {
  const QuarvixFields fields = QuarvixFields::make();
  Index index = *Index::create_from_tempdir(fields.schema);
  index.set_term_ngram_fields(std::vector{fields.name});
  std::vector<Document> docs = generated_documents(300, fields, 5);
  // Six of the 300 documents, 10, 60, ... 260, get given tokens. The flag belongs to the segment,
  // so these few are enough to clear it for all its documents.
  for (size_t i = 10; i < docs.size(); i += 50) {
    PreTokenizedString given{"stored text", {}};
    Token token;
    // Shares nothing with the stored text. Tokenizing that text again would miss this term and
    // would find words that were never indexed for the document.
    token.text = "zzgiven";
    token.position = 0;
    token.offset_to = 6;
    given.tokens.push_back(token);
    Document doc;
    doc.add_field_value(fields.name, Value::pre_tok_str(std::move(given)));
    docs[i] = std::move(doc);
  }
  {
    auto writer = index.writer_with_num_threads(1, HEAP);
    ASSERT_TRUE(writer.has_value()) << writer.error().debug();
    for (Document& doc : docs) ASSERT_TRUE(writer->add_document(std::move(doc)).has_value());
    ASSERT_TRUE(writer->commit().has_value());
  }
  auto reader = index.reader();
  ASSERT_TRUE(reader.has_value());
  auto searcher = reader->searcher();
  // `.*zz.*` matches the given token, which the stored text lacks; `.*text.*` matches the stored
  // text but not the given token. Reading the documents would go wrong in both directions.
  for (const char* pattern : {".*zz.*", ".*", ".*text.*", ".*e.*"}) {
    auto query = RegexQuery::from_pattern(pattern, fields.name);
    ASSERT_TRUE(query.has_value());
    for (const SegmentReader& segment : searcher->segment_readers()) {
      auto ngrams = segment.term_ngrams(fields.name);
      ASSERT_TRUE(ngrams.has_value() && ngrams->has_value());
      EXPECT_FALSE((*ngrams)->stored_text_gives_terms());
      const std::vector<DocId> expected = walked(segment, fields.name, *query);
      for (Path path : {Path::Estimate, Path::Documents}) {
        AutomatonWeight weight(fields.name, query->automaton());
        // Even the documents path, forced with the largest budget, must come back with the walk's
        // answer here.
        weight.with_path(path, UINT32_MAX);
        EXPECT_EQ(pruned(segment, weight, SIZE_MAX), expected) << pattern;
        std::vector<DocId> first(expected.begin(), expected.begin() + std::min<size_t>(10, expected.size()));
        EXPECT_EQ(pruned(segment, weight, 10), first) << pattern;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, DocumentOrderSearch,
                         testing::Values(Shape{700, 1, 0}, Shape{900, 3, 0}, Shape{1200, 4, 5}, Shape{400, 2, 2},
                                         Shape{1000, 3, 4, true}),
                         [](const testing::TestParamInfo<Shape>& info) {
                           // Test names may hold only letters, digits and underscores and must
                           // differ between shapes. The last shape becomes
                           // `1000docs_3commits_merged_deleting_1_in_4`.
                           return std::to_string(info.param.num_docs) + "docs_" +
                                  std::to_string(info.param.num_commits) + "commits_" +
                                  (info.param.merge ? "merged_" : "") +
                                  (info.param.delete_every == 0
                                       ? std::string("no_deletes")
                                       : "deleting_1_in_" + std::to_string(info.param.delete_every));
                         });

}  // namespace
}  // namespace lumidex
