// The writer, its workers and the segment updater under concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/core/segment.h"
#include "engine/indexer/index_writer.h"

namespace lumidex {
namespace {

struct Fixture {
  Fixture() : index(Index::create_from_tempdir(schema).value()) {}
  Document doc(int i) const {
    Document document;
    document.add_text(name, "object " + std::to_string(i));
    return document;
  }
  uint64_t published_docs() const {
    SegmentMetaInventory inventory;
    uint64_t total = 0;
    IndexMeta meta = load_metas(index.directory(), inventory).value();
    for (const SegmentMeta& segment : meta.segments) total += segment.num_docs();
    return total;
  }

  SchemaBuilder builder;
  Field name = builder.add_text_field("name", TEXT | STORED);
  Schema schema = std::move(builder).build();
  Index index;
};

TEST(IndexWriterTsan, AddsFromSeveralThreadsWithCommitsInBetween) {
  Fixture f;
  IndexWriter writer = f.index.writer_with_num_threads(2, 12'000'000).value();
  constexpr int THREADS = 3, PER_THREAD = 60;
  std::vector<std::thread> adders;
  for (int t = 0; t < THREADS; ++t) {
    adders.emplace_back([&, t] {
      for (int i = 0; i < PER_THREAD; ++i) ASSERT_TRUE(writer.add_document(f.doc(t * PER_THREAD + i)).has_value());
    });
  }
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(writer.commit().has_value());
  for (std::thread& adder : adders) adder.join();
  ASSERT_TRUE(writer.commit().has_value());
  EXPECT_EQ(f.published_docs(), uint64_t{THREADS * PER_THREAD});
}

TEST(IndexWriterTsan, DeleteAllDocumentsWhileIndexing) {
  Fixture f;
  IndexWriter writer = f.index.writer_with_num_threads(2, 12'000'000).value();
  std::atomic<bool> stop = false;
  // `started` counts a document before it is queued, `queued` after.
  std::atomic<uint64_t> started = 0, queued = 0;
  std::thread adder([&] {
    for (int i = 0; !stop.load(); ++i) {
      started.fetch_add(1);
      ASSERT_TRUE(writer.add_document(f.doc(i)).has_value());
      queued.fetch_add(1);
    }
  });
  for (int i = 0; i < 5; ++i) {
    // What was queued before a commit is in segments once it returns, and
    // the delete clears those: the next commit can publish only documents
    // queued after that first count.
    const uint64_t before = queued.load();
    ASSERT_TRUE(writer.commit().has_value());
    (void)writer.delete_all_documents();
    ASSERT_TRUE(writer.commit().has_value());
    EXPECT_LE(f.published_docs(), started.load() - before) << "round " << i;
  }
  stop = true;
  adder.join();
  // Every document in a segment not yet committed: the delete clears them too.
  auto prepared = writer.prepare_commit();
  ASSERT_TRUE(prepared.has_value());
  (void)writer.delete_all_documents();
  ASSERT_TRUE(std::move(*prepared).commit().has_value());
  EXPECT_EQ(f.published_docs(), 0u);
  // And the writer goes on: what is added now is published.
  ASSERT_TRUE(writer.add_document(f.doc(-1)).has_value());
  ASSERT_TRUE(writer.commit().has_value());
  EXPECT_EQ(f.published_docs(), 1u);
}

// "Nothing more" than the last commit, with the workers still indexing what
// was queued when the writer goes: meta.json stays that commit's.
TEST(IndexWriterTsan, DroppingTheWriterWhileDocumentsAreQueued) {
  Fixture f;
  std::vector<uint8_t> committed;
  {
    IndexWriter writer = f.index.writer_with_num_threads(2, 12'000'000).value();
    ASSERT_TRUE(writer.add_document(f.doc(-1)).has_value());
    ASSERT_TRUE(writer.commit().has_value());
    committed = f.index.directory().atomic_read("meta.json").value();
    std::thread adder([&] {
      for (int i = 0; i < 300; ++i) {
        if (!writer.add_document(f.doc(i))) break;
      }
    });
    adder.join();
  }
  EXPECT_EQ(f.index.directory().atomic_read("meta.json").value(), committed);
  EXPECT_EQ(f.published_docs(), 1u);
}

TEST(IndexWriterTsan, CommitsRaceGarbageCollectionOfSegmentsHeldElsewhere) {
  Fixture f;
  IndexWriter writer = f.index.writer_with_num_threads(1, 12'000'000).value();
  std::atomic<bool> stop = false;
  // A reader that keeps taking the published segments while commits delete
  // the files of segments nobody holds any more.
  std::thread reader([&] {
    while (!stop.load()) {
      // Loading meta.json under the meta lock, as readers do, so that a
      // collection cannot delete the files between the read and the tracking.
      std::optional<Result<std::vector<Segment>>> segments;
      {
        auto lock = f.index.directory().acquire_lock(META_LOCK);
        ASSERT_TRUE(lock.has_value());
        segments = f.index.searchable_segments();
      }
      if (!*segments) continue;
      for (const Segment& segment : **segments) {
        EXPECT_TRUE(segment.open_read(SegmentFileKind::Store).has_value());
      }
    }
  });
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(writer.add_document(f.doc(i)).has_value());
    if (i % 5 == 4) (void)writer.delete_all_documents();
    ASSERT_TRUE(writer.commit().has_value());
  }
  stop = true;
  reader.join();
}

}  // namespace
}  // namespace lumidex
