// Merges on the merge threads while documents are added and committed, a
// reader reloads, all documents are deleted, and the writer is dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "engine/indexer/index_writer.h"
#include "engine/reader/index_reader.h"

namespace lumidex {
namespace {

constexpr size_t HEAP = 12'000'000;

struct Fixture {
  Document doc(int i) const {
    Document document;
    document.add_text(name, "object " + std::to_string(i));
    return document;
  }
  SchemaBuilder builder;
  Field name = builder.add_text_field("name", TEXT | STORED);
  Schema schema = std::move(builder).build();
  Index index = Index::create_from_tempdir(schema).value();
};

// One commit per document makes the log merge policy merge every eighth
// commit and then merge the merged segments; a reader reloads all along.
TEST(MergingTsan, CommitsWhileMergesRunAndAReaderReloads) {
  Fixture f;
  IndexReader reader = f.index.reader_builder().reload_policy(ReloadPolicy::Manual).num_searchers(1).try_into().value();
  std::atomic<bool> stop = false;
  std::thread reloader([&] {
    while (!stop.load()) {
      ASSERT_TRUE(reader.reload().has_value());
      auto searcher = reader.searcher();
      // What a reader sees is always a committed state: never more documents
      // than were added.
      EXPECT_LE(searcher->num_docs(), 80u);
    }
  });
  {
    IndexWriter writer = f.index.writer_with_num_threads(2, HEAP).value();
    for (int i = 0; i < 80; ++i) {
      ASSERT_TRUE(writer.add_document(f.doc(i)).has_value());
      ASSERT_TRUE(writer.commit().has_value());
    }
    ASSERT_TRUE(writer.segment_updater().wait_merging_threads().has_value());
  }
  stop = true;
  reloader.join();
  ASSERT_TRUE(reader.reload().has_value());
  EXPECT_EQ(reader.searcher()->num_docs(), 80u);
  EXPECT_LT(reader.searcher()->segment_readers().size(), 16u);
}

// Deleting everything and dropping the writer while merges are in flight:
// the merges end (or are cancelled) cleanly and nothing deleted comes back.
TEST(MergingTsan, DeleteAllAndDropTheWriterDuringMerges) {
  Fixture f;
  {
    IndexWriter writer = f.index.writer_with_num_threads(1, HEAP).value();
    for (int i = 0; i < 40; ++i) {
      ASSERT_TRUE(writer.add_document(f.doc(i)).has_value());
      ASSERT_TRUE(writer.commit().has_value());
    }
    ASSERT_TRUE(writer.delete_all_documents().has_value());
    ASSERT_TRUE(writer.commit().has_value());
    for (int i = 0; i < 12; ++i) {
      ASSERT_TRUE(writer.add_document(f.doc(i)).has_value());
      ASSERT_TRUE(writer.commit().has_value());
    }
    // Dropped here with the merges of the last commits possibly running.
  }
  IndexReader reader = f.index.reader_builder().reload_policy(ReloadPolicy::Manual).num_searchers(1).try_into().value();
  EXPECT_EQ(reader.searcher()->num_docs(), 12u);
}

}  // namespace
}  // namespace lumidex
