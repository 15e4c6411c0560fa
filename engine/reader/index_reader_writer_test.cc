// Readers over indexes written by the real IndexWriter: what a commit
// publishes, reloads through the meta.json watcher, and the segments a merge
// leaves behind, as the desktop program sees them (one commit per document).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/collector/top_docs.h"
#include "engine/core/name_index_test_fixture.h"
#include "engine/indexer/index_writer.h"
#include "engine/indexer/segment_updater.h"
#include "engine/query/regex_query.h"
#include "engine/reader/index_reader.h"

namespace lumidex {
namespace {

using testing_support::make_name_index;
using testing_support::NameIndex;

constexpr size_t HEAP = 15'000'000;

// The stored names of the top hits of `pattern`, best first.
std::vector<std::string> search(const Searcher& searcher, Field field, std::string_view pattern, size_t limit = 10) {
  auto query = RegexQuery::from_pattern(pattern, field);
  EXPECT_TRUE(query.has_value());
  auto hits = searcher.search(*query, TopDocs::with_limit(limit));
  EXPECT_TRUE(hits.has_value()) << hits.error().debug();
  std::vector<std::string> names;
  for (const auto& [score, address] : *hits) {
    auto doc = searcher.doc(address);
    EXPECT_TRUE(doc.has_value()) << doc.error().debug();
    names.emplace_back(*doc->field_values().at(0).value.as_text());
  }
  return names;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

void add(IndexWriter& writer, Field field, const std::string& name) {
  Document doc;
  doc.add_text(field, name);
  ASSERT_TRUE(writer.add_document(std::move(doc)).has_value());
}

// Waits (bounded) until the reader's freshest searcher holds `num_docs`.
bool wait_for_docs(const IndexReader& reader, uint64_t num_docs) {
  for (int i = 0; i < 100; ++i) {
    if (reader.searcher()->num_docs() == num_docs) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(ReaderOverWriter, SeesCommitsOnlyAndReloadsThroughTheWatcher) {
  NameIndex f = make_name_index();
  auto writer = f.index.writer_with_num_threads(1, HEAP);
  ASSERT_TRUE(writer.has_value()) << writer.error().debug();
  auto live = f.index.reader();  // reloads on commit
  ASSERT_TRUE(live.has_value());
  auto manual = f.index.reader_builder().reload_policy(ReloadPolicy::Manual).try_into();
  ASSERT_TRUE(manual.has_value());

  add(*writer, f.name, "Report 2021 final.pdf");
  add(*writer, f.name, "photos/beach.jpg");
  // Added but not committed: no reader sees it, even after a reload.
  ASSERT_TRUE(manual->reload().has_value());
  EXPECT_EQ(manual->searcher()->num_docs(), 0u);
  EXPECT_EQ(f.index.reader()->searcher()->num_docs(), 0u);

  ASSERT_TRUE(writer->commit().has_value());
  // One segment: hits in the order the documents were added.
  EXPECT_EQ(search(*f.index.reader()->searcher(), f.name, ".*"),
            (std::vector<std::string>{"Report 2021 final.pdf", "photos/beach.jpg"}));
  add(*writer, f.name, "report draft");
  ASSERT_TRUE(writer->commit().has_value());

  // A reader built now sees both commits (meta.json lists segments in no
  // particular order, so hits of several segments are compared as sets).
  auto fresh = f.index.reader();
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(sorted(search(*fresh->searcher(), f.name, "report.*")),
            (std::vector<std::string>{"Report 2021 final.pdf", "report draft"}));
  EXPECT_EQ(sorted(search(*fresh->searcher(), f.name, ".*")),
            (std::vector<std::string>{"Report 2021 final.pdf", "photos/beach.jpg", "report draft"}));
  // The live reader catches up through the watcher; the manual one only
  // when asked.
  EXPECT_TRUE(wait_for_docs(*live, 3));
  EXPECT_EQ(search(*live->searcher(), f.name, "beach.*"), (std::vector<std::string>{"photos/beach.jpg"}));
  EXPECT_EQ(manual->searcher()->num_docs(), 0u);
  ASSERT_TRUE(manual->reload().has_value());
  EXPECT_EQ(manual->searcher()->num_docs(), 3u);

  // Emptying the index is seen at the next commit, and the index refills.
  ASSERT_TRUE(writer->delete_all_documents().has_value());
  EXPECT_EQ(f.index.reader()->searcher()->num_docs(), 3u);
  add(*writer, f.name, "invoice 7");
  ASSERT_TRUE(writer->commit().has_value());
  EXPECT_TRUE(wait_for_docs(*live, 1));
  EXPECT_EQ(search(*f.index.reader()->searcher(), f.name, ".*"), (std::vector<std::string>{"invoice 7"}));
}

TEST(ReaderOverWriter, SearchersSurviveTheMergeAndNewReadersSeeItsResult) {
  NameIndex f = make_name_index();
  auto writer = f.index.writer_with_num_threads(1, HEAP);
  ASSERT_TRUE(writer.has_value()) << writer.error().debug();
  auto live = f.index.reader();
  ASSERT_TRUE(live.has_value());

  // One commit per name, as the program indexes: the log merge policy folds
  // the small segments together in the background.
  std::vector<std::string> names;
  std::vector<std::string> reports;
  std::optional<LeasedItem<Searcher>> before_merge;
  for (int i = 0; i < 20; ++i) {
    names.push_back(fmt::format("{} {:02}", i % 3 == 0 ? "report" : "photo", i));
    if (i % 3 == 0) reports.push_back(names.back());
    add(*writer, f.name, names.back());
    ASSERT_TRUE(writer->commit().has_value());
    if (i == 5) {
      // Six one-document segments, before any merge could start.
      auto reader = f.index.reader_builder().reload_policy(ReloadPolicy::Manual).num_searchers(1).try_into();
      ASSERT_TRUE(reader.has_value());
      before_merge = reader->searcher();
      EXPECT_EQ((*before_merge)->segment_readers().size(), 6u);
    }
  }
  ASSERT_TRUE(writer->segment_updater().wait_merging_threads().has_value());

  auto reader = f.index.reader();
  ASSERT_TRUE(reader.has_value());
  auto searcher = reader->searcher();
  EXPECT_LT(searcher->segment_readers().size(), 20u);  // merged
  EXPECT_EQ(searcher->num_docs(), 20u);
  // Every name is found once, whichever segment it now lives in.
  EXPECT_EQ(sorted(search(*searcher, f.name, ".*", 100)), sorted(names));
  EXPECT_EQ(sorted(search(*searcher, f.name, "rep.*", 100)), reports);

  // The searcher taken before the merges still reads its segments, whose
  // files the merge's clean-up must have left alone.
  EXPECT_EQ(sorted(search(**before_merge, f.name, "report.*")), (std::vector<std::string>{"report 00", "report 03"}));
  EXPECT_EQ(search(**before_merge, f.name, "photo.*").size(), 4u);
  // The live reader ends on the merged segments too.
  EXPECT_TRUE(wait_for_docs(*live, 20));
  for (int i = 0; i < 100 && live->searcher()->segment_readers().size() != searcher->segment_readers().size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(live->searcher()->segment_readers().size(), searcher->segment_readers().size());
}

}  // namespace
}  // namespace lumidex
