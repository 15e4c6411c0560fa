// Merging as the writer runs it: the log merge policy in the segment
// updater, merges on the merge threads, their end on the updater thread.
#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/common/log.h"
#include "engine/core/segment_reader.h"
#include "engine/directory/mmap_directory.h"
#include "engine/indexer/gated_directory_test_support.h"
#include "engine/indexer/index_writer.h"
#include "engine/store/store_reader.h"

namespace lumidex {
namespace {

constexpr size_t HEAP = 12'000'000;

using testing_support::Gate;
using testing_support::GatedDirectory;

struct Fixture {
  Fixture() : folder(MmapDirectory::create_from_tempdir().value()) {
    index = IndexBuilder()
                .schema(schema)
                .create(std::make_unique<GatedDirectory>(std::make_unique<MmapDirectory>(folder), gate))
                .value();
    writer.emplace(index->writer_with_num_threads(1, HEAP).value());
  }
  void add_and_commit(const std::string& text) {
    Document document;
    document.add_text(name, text);
    ASSERT_TRUE(writer->add_document(document).has_value());
    ASSERT_TRUE(writer->commit().has_value());
  }
  std::vector<SegmentMeta> committed() const { return index->searchable_segment_metas().value(); }
  // The stored names of every committed document, in segment then doc order.
  std::vector<std::string> stored_names() const {
    std::vector<std::string> out;
    std::vector<Segment> segments = index->searchable_segments().value();
    for (const Segment& segment : segments) {
      SegmentReader reader = SegmentReader::open(segment).value();
      StoreReader store = StoreReader::open(reader.store_file()).value();
      for (DocId doc : reader.doc_ids_alive()) {
        Document document = store.get(doc).value();
        out.emplace_back(*document.get_first(name)->as_text());
      }
    }
    return out;
  }
  // The documents of each committed segment holding `term` in the name.
  size_t doc_freq(const std::string& term) const {
    size_t total = 0;
    std::vector<Segment> segments = index->searchable_segments().value();
    for (const Segment& segment : segments) {
      SegmentReader reader = SegmentReader::open(segment).value();
      auto inverted_index = reader.inverted_index(name).value();
      auto info = inverted_index->terms().get(std::span(reinterpret_cast<const uint8_t*>(term.data()), term.size()));
      if (info.value()) total += info.value()->doc_freq;
    }
    return total;
  }

  SchemaBuilder builder;
  Field name = builder.add_text_field("name", TEXT | STORED);
  Schema schema = std::move(builder).build();
  MmapDirectory folder;
  // Holds the creation of chosen files (see gated_directory_test_support.h).
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::optional<Index> index;
  std::optional<IndexWriter> writer;
};

TEST(LogMerging, EighthCommitMergesTheEightSegments) {
  Fixture f;
  EXPECT_THAT(f.writer->segment_updater().get_merge_policy()->debug(), ::testing::StartsWith("LogMergePolicy {"));
  for (int i = 0; i < 7; ++i) f.add_and_commit(fmt::format("doc{} shared", i));
  ASSERT_TRUE(f.writer->segment_updater().wait_merging_threads().has_value());
  EXPECT_EQ(f.committed().size(), 7u) << "seven segments are not enough for a merge";
  f.add_and_commit("doc7 shared");
  ASSERT_TRUE(f.writer->segment_updater().wait_merging_threads().has_value());
  std::vector<SegmentMeta> segments = f.committed();
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].max_doc(), 8u);
  std::vector<std::string> names = f.stored_names();
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("doc0 shared", "doc1 shared", "doc2 shared", "doc3 shared",
                                                     "doc4 shared", "doc5 shared", "doc6 shared", "doc7 shared"));
  EXPECT_EQ(f.doc_freq("shared"), 8u);
  EXPECT_EQ(f.doc_freq("doc3"), 1u);
  // The sources' files went with the garbage collection after the merge.
  std::set<std::string> living;
  for (const std::string& file : segments[0].list_files()) living.insert(file);
  for (const auto& entry : std::filesystem::directory_iterator(f.folder.root_path())) {
    std::string file = entry.path().filename().string();
    if (file.size() > 32 && file[0] != '.' && file.find(".del") == std::string::npos) {
      EXPECT_TRUE(living.contains(file)) << file << " outlived its segment";
    }
  }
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

// The merge of eight segments is held at its first postings file until
// everything was deleted and a new document committed; when it ends, its
// sources are gone: the merge is dropped and nothing it wrote comes back.
// Regression: the directory's map cache kept an entry for every file ever
// read, also once garbage collection had deleted it, so one commit per record
// grew it with every segment ever written.
TEST(LogMerging, OneRecordCommitsWithMergesKeepTheMapCacheToTheFilesThatExist) {
  Fixture f;
  constexpr int COMMITS = 100;
  for (int i = 0; i < COMMITS; ++i) f.add_and_commit(fmt::format("name{}", i));
  ASSERT_TRUE(f.writer->segment_updater().wait_merging_threads().has_value());
  ASSERT_LT(f.committed().size(), static_cast<size_t>(COMMITS));  // merges ran and their sources went
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(f.folder.root_path())) files += entry.is_regular_file();
  EXPECT_LE(f.folder.num_cache_entries(), files);
  EXPECT_EQ(f.stored_names().size(), static_cast<size_t>(COMMITS));
}

TEST(LogMerging, MergeEndingAfterDeleteAllDocumentsBringsNothingBack) {
  Fixture f;
  SegmentUpdater updater = f.writer->segment_updater();
  updater.set_merge_policy(std::make_shared<NoMergePolicy>());
  for (int i = 0; i < 8; ++i) f.add_and_commit(fmt::format("old{} gone", i));
  CapturedWarnings warnings;
  f.gate->hold(".idx", 1);
  updater.set_merge_policy(std::make_shared<LogMergePolicy>());
  ASSERT_TRUE(f.writer->commit().has_value());  // considers merges: the eight go
  f.gate->wait_until_held(1);
  ASSERT_EQ(updater.num_merges_in_flight(), 1u);

  ASSERT_TRUE(f.writer->delete_all_documents().has_value());
  f.add_and_commit("fresh");
  f.gate->release();
  ASSERT_TRUE(updater.wait_merging_threads().has_value());
  EXPECT_THAT(warnings.taken(), ::testing::Contains("couldn't find segment in SegmentManager"));
  EXPECT_THAT(f.stored_names(), ::testing::ElementsAre("fresh"));
  EXPECT_EQ(f.doc_freq("gone"), 0u);

  // The next commit's garbage collection takes the merged segment's files.
  f.add_and_commit("later");
  std::set<std::string> living;
  for (const SegmentMeta& meta : f.committed()) {
    for (const std::string& file : meta.list_files()) living.insert(file);
  }
  for (const auto& entry : std::filesystem::directory_iterator(f.folder.root_path())) {
    const std::string file = entry.path().filename().string();
    if (file.size() > 32 && file[0] != '.') {
      EXPECT_TRUE(living.contains(file)) << file << " was left behind";
    }
  }
}

// A segment merged with itself would have its documents written twice.
TEST(LogMerging, MergeNamingASegmentTwiceIsRefused) {
  Fixture f;
  SegmentUpdater updater = f.writer->segment_updater();
  updater.set_merge_policy(std::make_shared<NoMergePolicy>());
  f.add_and_commit("only");
  const SegmentId id = f.committed().at(0).id();
  auto started = updater.merge({id, id});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().kind(), LumidexError::Kind::InvalidArgument);
  EXPECT_THAT(started.error().display(), ::testing::HasSubstr("names a segment more than once"));
  ASSERT_TRUE(updater.wait_merging_threads().has_value());
  EXPECT_THAT(f.stored_names(), ::testing::ElementsAre("only"));
}

TEST(LogMerging, FailedMergeLeavesTheSourcesAndItsFilesAreCollected) {
  Fixture f;
  SegmentUpdater updater = f.writer->segment_updater();
  updater.set_merge_policy(std::make_shared<NoMergePolicy>());
  f.add_and_commit("first");
  f.add_and_commit("second");
  std::vector<SegmentMeta> sources = f.committed();
  ASSERT_EQ(sources.size(), 2u);
  // Damage the second source's document store (the file footer, which open
  // checks, stays): the merge fails after writing part of its files.
  const auto store_path = f.folder.root_path() / sources[1].relative_path(SegmentFileKind::Store);
  const auto size = std::filesystem::file_size(store_path);
  {
    std::fstream file(store_path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(static_cast<std::streamoff>(size - 8));
    uint32_t footer_len = 0;
    file.read(reinterpret_cast<char*>(&footer_len), 4);
    const std::string garbage(size - 8 - footer_len, '\xff');
    file.seekp(0);
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  std::vector<SegmentId> ids = {sources[0].id(), sources[1].id()};
  auto started = updater.merge(ids);
  ASSERT_TRUE(started.has_value());
  EXPECT_FALSE(started->wait().has_value());
  ASSERT_TRUE(updater.wait_merging_threads().has_value());
  std::set<SegmentId> still;
  for (const SegmentMeta& meta : f.committed()) still.insert(meta.id());
  EXPECT_EQ(still, std::set<SegmentId>(ids.begin(), ids.end()));

  // The next commit's garbage collection removes the merge's partial files.
  f.add_and_commit("third");
  std::set<std::string> living;
  for (const SegmentMeta& meta : f.committed()) {
    for (const std::string& file : meta.list_files()) living.insert(file);
  }
  for (const auto& entry : std::filesystem::directory_iterator(f.folder.root_path())) {
    std::string file = entry.path().filename().string();
    if (file.size() > 32 && file[0] != '.') {
      EXPECT_TRUE(living.contains(file)) << file << " was left behind";
    }
  }
}

// Random documents, random commit points, merges on: every document is found
// by one of its terms and stored exactly once.
TEST(LogMerging, RandomizedCommitsKeepEveryDocumentOnce) {
  const uint32_t seed = 20261215;
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937 random(seed);
  Fixture f;
  std::vector<std::string> expected;
  const int num_docs = 300;
  for (int i = 0; i < num_docs; ++i) {
    std::string text = fmt::format("u{}", i);
    for (int words = random() % 4; words > 0; --words) text += fmt::format(" w{}", random() % 20);
    Document document;
    document.add_text(f.name, text);
    ASSERT_TRUE(f.writer->add_document(document).has_value());
    expected.push_back(text);
    if (random() % 3 == 0) {
      ASSERT_TRUE(f.writer->commit().has_value());
    }
  }
  ASSERT_TRUE(f.writer->commit().has_value());
  ASSERT_TRUE(f.writer->segment_updater().wait_merging_threads().has_value());
  EXPECT_LT(f.committed().size(), 16u) << "merging kept up";
  std::vector<std::string> names = f.stored_names();
  std::multiset<std::string> stored(names.begin(), names.end());
  EXPECT_EQ(stored, std::multiset<std::string>(expected.begin(), expected.end()));
  for (int i = 0; i < num_docs; ++i) ASSERT_EQ(f.doc_freq(fmt::format("u{}", i)), 1u) << "u" << i;
}

}  // namespace
}  // namespace lumidex
