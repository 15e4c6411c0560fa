// The segment updater's threads at the writer's end and under two callers:
// merges cancelled by a kill, the writer dropped with a merge in flight,
// commits racing delete_all_documents.
#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/common/log.h"
#include "engine/directory/mmap_directory.h"
#include "engine/indexer/gated_directory_test_support.h"
#include "engine/indexer/index_merger.h"
#include "engine/indexer/index_writer.h"

namespace lumidex {
namespace {

using testing_support::Gate;
using testing_support::GatedDirectory;

constexpr size_t HEAP = 12'000'000;

struct Fixture {
  Fixture() : folder(MmapDirectory::create_from_tempdir().value()) {
    index = IndexBuilder()
                .schema(schema)
                .create(std::make_unique<GatedDirectory>(std::make_unique<MmapDirectory>(folder), gate))
                .value();
    writer.emplace(index->writer_with_num_threads(1, HEAP).value());
    SegmentUpdater updater = writer->segment_updater();
    updater.set_merge_policy(std::make_shared<NoMergePolicy>());
  }
  // One committed segment of `num_docs` documents, each with its own words.
  SegmentId commit_segment(size_t num_docs) {
    for (size_t i = 0; i < num_docs; ++i) {
      Document document;
      document.add_text(name, fmt::format("d{} w{} x{}-{}", next_doc, next_doc % 97, next_doc, next_doc * 7));
      ++next_doc;
      EXPECT_TRUE(writer->add_document(document).has_value());
    }
    EXPECT_TRUE(writer->commit().has_value());
    std::vector<SegmentMeta> metas = index->searchable_segment_metas().value();
    for (const SegmentMeta& meta : metas) {
      if (!known.contains(meta.id())) {
        known.insert(meta.id());
        return meta.id();
      }
    }
    ADD_FAILURE() << "the commit published no new segment";
    return SegmentId::generate_random();
  }
  std::set<SegmentId> committed() const {
    std::set<SegmentId> out;
    const std::vector<SegmentMeta> metas = index->searchable_segment_metas().value();
    for (const SegmentMeta& meta : metas) out.insert(meta.id());
    return out;
  }

  SchemaBuilder builder;
  Field name = builder.add_text_field("name", TEXT | STORED);
  Schema schema = std::move(builder).build();
  MmapDirectory folder;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::optional<Index> index;
  std::optional<IndexWriter> writer;
  std::set<SegmentId> known;
  size_t next_doc = 0;
};

// Four merges hold all four merge threads at their first postings file, a
// fifth waits in the queue; the updater is killed, then the gate opens: the
// running merges stop at their next step, the queued one never starts, and
// every source stays registered.
TEST(SegmentUpdaterKill, CancelsRunningAndQueuedMerges) {
  Fixture f;
  std::vector<SegmentId> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(f.commit_segment(3));
  SegmentUpdater updater = f.writer->segment_updater();
  f.gate->hold(".idx", 4);
  std::vector<FutureResult<SegmentMeta>> merges;
  for (size_t i = 0; i < 10; i += 2) merges.push_back(updater.merge({ids[i], ids[i + 1]}).value());
  f.gate->wait_until_held(4);

  updater.kill();
  f.gate->release();
  for (FutureResult<SegmentMeta>& merge : merges) {
    auto merged = merge.wait();
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(merged.error().display(), IndexMerger::cancelled_error().display());
  }
  EXPECT_EQ(f.gate->created(".idx"), 10u + 4u) << "the queued merge created no file";
  EXPECT_EQ(f.committed(), std::set<SegmentId>(ids.begin(), ids.end()));
  auto refused = updater.merge({ids[0], ids[1]});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "System error.'Segment updater killed'");
}

// Collects the engine's warnings while it lives.
struct CapturedWarnings {
  CapturedWarnings() {
    log::configure("warning");
    log::set_sink([this](log::Level, std::string_view, std::string_view message) {
      std::lock_guard lock(mutex);
      lines.emplace_back(message);
    });
  }
  ~CapturedWarnings() {
    log::set_sink(nullptr);
    const char* configured = std::getenv("LUMIDEX_LOG");
    log::configure(configured ? configured : "");
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::mutex mutex;  // guards `lines`
  std::vector<std::string> lines;
};

// A merge of some thousands of terms is let go from its first postings file
// and the writer dropped at once: the drop does not wait for the merge to
// run its course; the merge says it was cancelled, and meta.json keeps the
// sources.
TEST(SegmentUpdaterKill, DroppingTheWriterStopsAMergeInFlight) {
  Fixture f;
  std::vector<SegmentId> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(f.commit_segment(400));
  CapturedWarnings warnings;
  f.gate->hold(".idx", 1);
  {
    SegmentUpdater updater = f.writer->segment_updater();
    ASSERT_TRUE(updater.merge(ids).has_value());
  }
  f.gate->wait_until_held(1);
  f.gate->release();
  const auto start = std::chrono::steady_clock::now();
  f.writer.reset();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_THAT(warnings.taken(),
              ::testing::Contains(::testing::HasSubstr("was cancelled: SystemError(\"The merge was cancelled\")")));
  EXPECT_EQ(f.committed(), std::set<SegmentId>(ids.begin(), ids.end()));
}

// Commits and delete_all_documents from two threads, as the writer allows:
// no data race, and a delete then a commit once both are done publishes
// nothing. (The interleaving that brought cleared segments back is pinned
// down in segment_manager_test.cc.)
TEST(SegmentUpdaterRegisters, CommitsAndDeleteAllDocumentsFromTwoThreads) {
  Fixture f;
  for (int i = 0; i < 4; ++i) f.commit_segment(1);
  std::thread deleter([&] {
    for (int i = 0; i < 30; ++i) {
      EXPECT_TRUE(f.writer->delete_all_documents().has_value());
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 30; ++i) {
    Document document;
    document.add_text(f.name, fmt::format("racing {}", i));
    EXPECT_TRUE(f.writer->add_document(document).has_value());
    EXPECT_TRUE(f.writer->commit().has_value());
  }
  deleter.join();
  ASSERT_TRUE(f.writer->delete_all_documents().has_value());
  ASSERT_TRUE(f.writer->commit().has_value());
  EXPECT_TRUE(f.committed().empty());
}

}  // namespace
}  // namespace lumidex
