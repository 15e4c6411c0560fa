// Concurrency of the read path: searches on several threads while segments
// are committed and the reader reloads, and readers dropped while the
// meta.json watcher is calling them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/collector/top_docs.h"
#include "engine/core/name_index_test_fixture.h"
#include "engine/core/segment_test_support.h"
#include "engine/fst/automaton.h"
#include "engine/query/regex_query.h"
#include "engine/reader/index_reader.h"
#include "engine/schema/text_options.h"

namespace lumidex {
namespace {

using namespace testing_support;

// Commits `rounds` segments of two documents each, one after the other.
void commit_rounds(const NameIndex& f, int rounds) {
  std::vector<SegmentMeta> committed;
  for (int i = 0; i < rounds; ++i) {
    auto meta = write_segment(f.index, {text_document({{f.name, "file " + std::to_string(i)}}),
                                        text_document({{f.name, "other " + std::to_string(i)}})});
    ASSERT_TRUE(meta.has_value());
    committed.insert(committed.begin(), *meta);
    ASSERT_TRUE(commit_segments(f.index, committed).has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
  }
}

TEST(IndexReaderConcurrency, SearchesWhileCommitsAndReloadsHappen) {
  NameIndex f = make_name_index();
  auto reader = f.index.reader_builder().num_searchers(2).try_into();
  ASSERT_TRUE(reader.has_value());
  RegexQuery everything(std::make_shared<AlwaysMatch>(), f.name);
  std::atomic<bool> done{false};
  std::vector<std::jthread> searchers;
  for (int t = 0; t < 3; ++t) {
    searchers.emplace_back([&] {
      uint64_t last_num_docs = 0;
      while (!done.load()) {
        auto searcher = reader->searcher();
        auto hits = searcher->search(everything, TopDocs::with_limit(10));
        if (!hits) {
          ADD_FAILURE() << hits.error().debug();
          continue;
        }
        // A searcher is one point in time: its hits are all there, in order,
        // and later searchers never see fewer documents.
        if (hits->size() != std::min<uint64_t>(10, searcher->num_docs())) ADD_FAILURE() << "hits " << hits->size();
        if (searcher->num_docs() < last_num_docs) ADD_FAILURE() << searcher->num_docs() << " < " << last_num_docs;
        last_num_docs = searcher->num_docs();
        for (const auto& [score, address] : *hits) {
          if (!searcher->doc(address)) ADD_FAILURE() << "doc";
        }
      }
    });
  }
  std::jthread reloader([&] {
    while (!done.load()) {
      if (auto reloaded = reader->reload(); !reloaded) ADD_FAILURE() << reloaded.error().debug();
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  });
  commit_rounds(f, 6);
  done = true;
  searchers.clear();
  reloader.join();
}

TEST(IndexReaderConcurrency, ReadersDroppedWhileTheWatcherCallsThem) {
  NameIndex f = make_name_index();
  std::atomic<bool> done{false};
  std::jthread committer([&] {
    commit_rounds(f, 5);
    done = true;
  });
  int built = 0;
  while (!done.load()) {
    auto reader = f.index.reader();
    ASSERT_TRUE(reader.has_value()) << reader.error().debug();
    (void)reader->searcher()->num_docs();
    ++built;
    // Dropped here, possibly while a reload runs on the watcher's thread.
  }
  EXPECT_GT(built, 0);
}

}  // namespace
}  // namespace lumidex
