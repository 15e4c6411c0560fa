/*
 * Runs the index writer against real directories: each test opens an index, adds documents,
 * commits, and compares what the calls returned with what meta.json then holds. Fixture supplies a
 * one-field schema and an index, and its published() loads meta.json anew, so the checks see what
 * a commit made visible and not what the writer holds in memory. Many opstamps are checked as
 * exact numbers, so an extra add or commit in a test shifts the values that follow. A directory
 * admits one writer at a time, which is why scopes, reset() and the order of declarations matter
 * here.
 */
#include "engine/indexer/index_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/directory/mmap_directory.h"
#include "engine/indexer/failing_directory_test_support.h"
#include "engine/tokenizer/pre_tokenized_string.h"

namespace lumidex {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// This is the budget of the whole writer, split among its threads: with two threads each gets
// 6,000,000 bytes, still above the minimum of 3,000,000 per thread.
constexpr size_t HEAP = 12'000'000;

struct Fixture {
  Fixture() : index(Index::create_from_tempdir(schema).value()) {}
  Document doc(std::string_view text) const {
    Document document;
    document.add_text(name, text);
    return document;
  }
  // The committed segments' max_doc, in meta.json order, and its opstamp.
  std::pair<std::vector<uint32_t>, Opstamp> published() const {
    // Declared before `meta`, so it outlives the segment metas that were loaded with it.
    SegmentMetaInventory inventory;
    IndexMeta meta = load_metas(index->directory(), inventory).value();
    std::vector<uint32_t> max_docs;
    for (const SegmentMeta& segment : meta.segments) max_docs.push_back(segment.max_doc());
    return {max_docs, meta.opstamp};
  }

  // Members are initialized in this order, and it matters: the field has to be added before
  // build() consumes the builder, and the constructor creates the index from a schema that must
  // already exist.
  SchemaBuilder builder;
  Field name = builder.add_text_field("name", TEXT | STORED);
  Schema schema = std::move(builder).build();
  std::optional<Index> index;
};

TEST(IndexWriter, BudgetPerThreadIsChecked) {
  Fixture f;
  // With one thread the total is also the share per thread, so this is exactly one byte too few.
  auto too_small = f.index->writer_with_num_threads(1, 2'999'999);
  ASSERT_FALSE(too_small.has_value());
  EXPECT_EQ(too_small.error().display(),
            "An invalid argument was passed: 'The memory arena in bytes per thread needs to be at least 3000000.'");
  // The upper bound is exclusive: this very value is refused, while the lower bound of 3,000,000
  // is accepted below.
  auto too_large = f.index->writer_with_num_threads(1, 4'293'967'295);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().display(),
            "An invalid argument was passed: 'The memory arena in bytes per thread cannot exceed 4293967295'");
  EXPECT_TRUE(f.index->writer_with_num_threads(1, 3'000'000).has_value());
}

// Regression: the heap was divided by the number of threads before anything
// looked at it.
TEST(IndexWriter, ZeroThreadsIsRefusedNotADivisionByZero) {
  Fixture f;
  auto none = f.index->writer_with_num_threads(0, HEAP);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().display(),
            "An invalid argument was passed: 'The number of indexing threads needs to be at least 1.'");
  // The writer lock was let go again.
  EXPECT_TRUE(f.index->writer_with_num_threads(1, HEAP).has_value());
}

TEST(IndexWriter, WriterPicksThreadsFromTheHeap) {
  Fixture f;
  // hardware_concurrency() may return 0, hence the floor of one. The cap is eight threads: a
  // machine with 16 processors gets 8 threads of 6,250,000 bytes each.
  const size_t processors = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
  {
    // The inner scope ends this writer before the next one is opened on the same index; otherwise
    // the second would be refused for the lock.
    IndexWriter writer = f.index->writer(50'000'000).value();
    EXPECT_EQ(writer.num_threads(), processors);
    EXPECT_EQ(writer.memory_arena_in_bytes_per_thread(), 50'000'000 / processors);
  }
  // Two threads would get 1,750,000 bytes each, below the minimum, so the answer is one thread on
  // any machine.
  IndexWriter small = f.index->writer(3'500'000).value();
  EXPECT_EQ(small.num_threads(), 1u);
}

// A folder of the test's own, removed at the end.
struct TempFolder {
  TempFolder() {
    // mkdtemp overwrites the trailing XXXXXX in place, so it needs a writable buffer that ends in
    // them.
    std::string pattern = (std::filesystem::temp_directory_path() / "lumidex-writer-test-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

TEST(IndexWriter, SecondWriterOnTheSameDirectoryFailsAtOnce) {
  // Declared first and so destroyed last: the indexes and writers are gone before the folder is
  // removed.
  TempFolder folder;
  Fixture f;
  Index index = Index::create_in_dir(folder.path, f.schema).value();
  // Held in an optional so that reset() can end the writer, and with it the lock, in the middle of
  // the test.
  std::optional<IndexWriter> first = index.writer_with_num_threads(1, HEAP).value();
  // A separate Index opened from the path, so the refusal has to come through the directory and
  // not through state shared between copies of one Index.
  Index same_folder = Index::open_in_dir(folder.path).value();
  auto second = same_folder.writer_with_num_threads(1, HEAP);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind(), LumidexError::Kind::LockFailure);
  EXPECT_THAT(second.error().display(),
              ::testing::EndsWith(". Some(\"Failed to acquire index lock. If you are using a regular directory, this "
                                  "means there is already an `IndexWriter` working on this `Directory`, in this "
                                  "process or in a different process.\")"));
  EXPECT_TRUE(first->add_document(f.doc("still working")).has_value());
  first.reset();
  EXPECT_TRUE(same_folder.writer_with_num_threads(1, HEAP).has_value());
}

TEST(IndexWriter, CreateInDirRefusesAFolderThatHoldsAnIndex) {
  TempFolder folder;
  Fixture f;
  ASSERT_TRUE(Index::create_in_dir(folder.path, f.schema).has_value());
  auto again = Index::create_in_dir(folder.path, f.schema);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), LumidexError::Kind::IndexAlreadyExists);
  // The folder itself is not created on demand: a missing one is an error of the directory, not an
  // empty index.
  EXPECT_EQ(Index::create_in_dir(folder.path / "missing", f.schema).error().kind(),
            LumidexError::Kind::OpenDirectoryError);
}

TEST(IndexWriter, OpstampsOfAFreshIndex) {
  Fixture f;
  // One thread keeps the numbers fixed: the documents draw 0 and 1, the hand-over of their single
  // segment draws 2, and the commit draws 3.
  IndexWriter writer = f.index->writer_with_num_threads(1, HEAP).value();
  EXPECT_EQ(writer.add_document(f.doc("a")), 0u);
  EXPECT_EQ(writer.add_document(f.doc("b")), 1u);
  // Both documents land in one segment; its hand-over draws one opstamp.
  EXPECT_EQ(writer.commit(), 3u);
  EXPECT_EQ(f.published(), std::make_pair(std::vector<uint32_t>{2}, Opstamp{3}));
  // A commit without new documents creates no segment but a new opstamp.
  Opstamp next = writer.commit().value();
  EXPECT_GT(next, 3u);
  EXPECT_EQ(f.published(), std::make_pair(std::vector<uint32_t>{2}, next));
}

TEST(IndexWriter, DocumentsAddedBeforeACommitArePublishedAndLaterOnesAreNot) {
  Fixture f;
  IndexWriter writer = f.index->writer_with_num_threads(2, HEAP).value();
  ASSERT_TRUE(writer.add_document(f.doc("before")).has_value());
  ASSERT_TRUE(writer.commit().has_value());
  ASSERT_TRUE(writer.add_document(f.doc("after")).has_value());
  // "after" was accepted but stays invisible until the next commit. Despite two threads, one
  // document per commit can fill only one segment, which gives 1 and then 1, 1.
  EXPECT_THAT(f.published().first, ElementsAre(1));
  ASSERT_TRUE(writer.commit().has_value());
  EXPECT_THAT(f.published().first, ElementsAre(1, 1));
  // The managed files are meta.json and the two segments' files: the six
  // of the formats and the term n-grams.
  ManagedPaths managed = f.index->directory().list_managed_files();
  size_t segment_files = 0;
  // The comparison adds 0 or 1, so this counts each managed path except meta.json; two segments of
  // seven files make 14.
  for (const auto& path : managed) segment_files += path != "meta.json";
  EXPECT_EQ(segment_files, 2u * 7u);
}

TEST(IndexWriter, SegmentsArePublishedLargestFirst) {
  Fixture f;
  IndexWriter writer = f.index->writer_with_num_threads(1, HEAP).value();
  // Sizes are committed as 1, 3, 2, so neither the order of creation nor its reverse would pass
  // for largest first.
  for (int n : {1, 3, 2}) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(writer.add_document(f.doc("x")).has_value());
    ASSERT_TRUE(writer.commit().has_value());
  }
  EXPECT_THAT(f.published().first, ElementsAre(3, 2, 1));
}

TEST(IndexWriter, DeleteAllDocumentsRevertsOpstampsAndEmptiesTheIndexAtTheNextCommit) {
  Fixture f;
  IndexWriter writer = f.index->writer_with_num_threads(1, HEAP).value();
  ASSERT_TRUE(writer.add_document(f.doc("old")).has_value());
  ASSERT_TRUE(writer.commit().has_value());
  // Listed before the delete, so that the check below looks for exactly the files of the segment
  // that was dropped.
  auto old_files = f.index->directory().list_managed_files();
  EXPECT_EQ(writer.delete_all_documents(), 0u);
  // Nothing reaches disk before the next commit.
  EXPECT_THAT(f.published().first, ElementsAre(1));
  ASSERT_TRUE(writer.commit().has_value());
  EXPECT_THAT(f.published().first, IsEmpty());
  for (const auto& path : old_files) {
    if (path == "meta.json") continue;
    EXPECT_FALSE(f.index->directory().exists(path).value()) << path;
  }
  // A second delete, now on an empty index, returns 0 again, and the next document reuses that
  // opstamp.
  EXPECT_EQ(writer.delete_all_documents(), 0u);
  EXPECT_EQ(writer.add_document(f.doc("new")), 0u);
  ASSERT_TRUE(writer.commit().has_value());
  EXPECT_THAT(f.published().first, ElementsAre(1));
}

TEST(IndexWriter, WorkersAreReplacedWithNewNumbersAtEveryCommit) {
  Fixture f;
  IndexWriter writer = f.index->writer_with_num_threads(2, HEAP).value();
  EXPECT_THAT(writer.worker_names(), ElementsAre("thrd-lumidex-index0", "thrd-lumidex-index1"));
  ASSERT_TRUE(writer.commit().has_value());
  // The commit had nothing to publish and still replaced both workers; numbering goes on from 2
  // instead of starting over.
  EXPECT_THAT(writer.worker_names(), ElementsAre("thrd-lumidex-index2", "thrd-lumidex-index3"));
}

TEST(IndexWriter, NewWriterContinuesFromThePublishedOpstamp) {
  Fixture f;
  Opstamp committed;
  {
    IndexWriter writer = f.index->writer_with_num_threads(1, HEAP).value();
    ASSERT_TRUE(writer.add_document(f.doc("a")).has_value());
    committed = writer.commit().value();
  }
  IndexWriter writer = f.index->writer_with_num_threads(1, HEAP).value();
  // The first document takes the committed opstamp itself, not the one after it.
  EXPECT_EQ(writer.add_document(f.doc("b")), committed);
  // The return value is the opstamp this writer started from. For a writer opened on a fresh index
  // that is 0, even after it has committed.
  EXPECT_EQ(writer.delete_all_documents(), committed);
}

// "Nothing more" than the last commit: after a commit that published a
// document, meta.json stays that commit's, byte for byte. (Against an index
// that was never committed, a drop that wrote meta.json anew with nothing in
// it, or that lost what was committed, could not be told apart.)
TEST(IndexWriter, DroppingTheWriterWithQueuedDocumentsPublishesNothingMore) {
  Fixture f;
  std::vector<uint8_t> committed;
  {
    IndexWriter writer = f.index->writer_with_num_threads(2, HEAP).value();
    ASSERT_TRUE(writer.add_document(f.doc("committed")).has_value());
    ASSERT_TRUE(writer.commit().has_value());
    committed = f.index->directory().atomic_read("meta.json").value();
    // So many documents right before the scope ends make it likely that the destructor meets work
    // still queued or half indexed.
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(writer.add_document(f.doc("queued")).has_value());
  }
  EXPECT_EQ(f.index->directory().atomic_read("meta.json").value(), committed);
  EXPECT_THAT(f.published().first, ElementsAre(1));
  EXPECT_TRUE(f.index->writer_with_num_threads(1, HEAP).has_value());
}

// The indexing workers running in the process now, by their thread names.
size_t running_workers() {
  size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // Linux cuts a thread name to 15 characters, so "thrd-lumidex-index0" reads back as
    // "thrd-lumidex-in". The count covers the whole process, so a writer alive elsewhere in it
    // would be included.
    if (name.starts_with("thrd-lumidex-in")) ++count;
  }
  return count;
}

// Regression: assigning a writer over another destroyed the old one without
// its shutdown: its workers were neither stopped nor joined, and their
// stacks were unmapped under them.
TEST(IndexWriter, AssigningOverAWriterShutsTheOldOneDownFirst) {
  // Two indexes are needed because the right side of the assignment is built while the old writer
  // still holds its lock; on a single index that second writer would be refused.
  Fixture old_index, new_index;
  std::vector<uint8_t> committed;
  IndexWriter writer = old_index.index->writer_with_num_threads(2, HEAP).value();
  ASSERT_TRUE(writer.add_document(old_index.doc("committed")).has_value());
  ASSERT_TRUE(writer.commit().has_value());
  committed = old_index.index->directory().atomic_read("meta.json").value();
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(writer.add_document(old_index.doc("queued")).has_value());
  EXPECT_EQ(running_workers(), 2u);

  writer = new_index.index->writer_with_num_threads(1, HEAP).value();
  // Checked straight after the assignment, so the two old workers must have ended by then, not
  // merely been told to stop.
  EXPECT_EQ(running_workers(), 1u);
  EXPECT_EQ(old_index.index->directory().atomic_read("meta.json").value(), committed);
  EXPECT_TRUE(old_index.index->writer_with_num_threads(1, HEAP).has_value());  // its lock was let go
  ASSERT_TRUE(writer.add_document(new_index.doc("new")).has_value());
  ASSERT_TRUE(writer.commit().has_value());
  EXPECT_THAT(new_index.published().first, ElementsAre(1));
}

// Regression: a pre-tokenized position of 2^32 - 1 was accepted and stored
// as 0, the end-of-document marker. Refused at the entry, it neither draws an
// opstamp nor reaches a worker, so the writer goes on.
TEST(IndexWriter, PreTokenizedPositionThatCannotBeStoredIsRefusedAndTheWriterGoesOn) {
  Fixture f;
  IndexWriter writer = f.index->writer_with_num_threads(1, HEAP).value();
  Token token;
  token.text = "far";
  token.position = size_t{UINT32_MAX};
  Document far;
  far.add_field_value(f.name, Value::pre_tok_str({"far", {token}}));
  auto refused = writer.add_document(far);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), LumidexError::Kind::InvalidArgument);
  // Opstamp 0 goes to the first accepted document, which shows that the refused one drew none.
  EXPECT_EQ(writer.add_document(f.doc("near")), 0u);
  ASSERT_TRUE(writer.commit().has_value());
  EXPECT_THAT(f.published().first, ElementsAre(1));
}

TEST(IndexWriter, ABatchTakesConsecutiveOpstampsOrNoneAtAll) {
  Fixture f;
  IndexWriter writer = f.index->writer_with_num_threads(1, HEAP).value();
  EXPECT_EQ(writer.add_document(f.doc("a")), 0u);
  auto batch = writer.add_documents({f.doc("b"), f.doc("c"), f.doc("d")});
  ASSERT_TRUE(batch.has_value());
  // A batch returns the opstamp of its last document: b, c and d take 1, 2 and 3.
  EXPECT_EQ(*batch, std::optional<Opstamp>(3));
  auto none = writer.add_documents({});
  ASSERT_TRUE(none.has_value());
  // An empty batch succeeds without an opstamp, so it can be told apart from a refusal.
  EXPECT_EQ(*none, std::nullopt);
  // One document that would be refused alone refuses the batch.
  Token token;
  token.text = "far";
  token.position = size_t{UINT32_MAX};
  Document far;
  far.add_field_value(f.name, Value::pre_tok_str({"far", {token}}));
  // The valid document stands first, so a check made one document at a time would already have let
  // it through.
  auto refused = writer.add_documents({f.doc("e"), std::move(far)});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), LumidexError::Kind::InvalidArgument);
  // 4 follows directly on 3: neither the empty nor the refused batch drew an opstamp. The
  // published segment then holds a, b, c, d and f.
  EXPECT_EQ(writer.add_document(f.doc("f")), 4u);
  ASSERT_TRUE(writer.commit().has_value());
  EXPECT_THAT(f.published().first, ElementsAre(5));
}

TEST(IndexWriter, FailingWorkerKillsTheWriterAndTheCommitReportsItsError) {
  // Shared with the directory and atomic, because the test flips it while a worker may be reading
  // it on another thread.
  auto refuse = std::make_shared<std::atomic<bool>>(false);
  // Kept as a second handle on the same storage, so meta.json can be read without passing through
  // the failing wrapper.
  auto folder = MmapDirectory::create_from_tempdir().value();
  auto builder = Schema::builder();
  Field name = builder.add_text_field("name", TEXT | STORED);
  Index index = IndexBuilder()
                    .schema(std::move(builder).build())
                    .create(std::make_unique<testing_support::FailingDirectory>(folder.box_clone(), refuse))
                    .value();
  IndexWriter writer = index.writer_with_num_threads(1, HEAP).value();
  Document doc;
  doc.add_text(name, "kept");
  ASSERT_TRUE(writer.add_document(doc).has_value());
  ASSERT_TRUE(writer.commit().has_value());
  std::vector<uint8_t> meta_before = folder.atomic_read("meta.json").value();

  refuse->store(true);
  // This add still succeeds, since it only queues the document; the failure comes later, when the
  // worker tries to write.
  ASSERT_TRUE(writer.add_document(doc).has_value());
  // The worker fails on its own thread; the writer then refuses documents.
  Result<Opstamp> refused = 0;
  // The moment of failure is not known, so the test polls; the deadline turns a writer that never
  // dies into a failed assertion instead of a hang.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (refused && std::chrono::steady_clock::now() < deadline) {
    refused = writer.add_document(doc);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "An error occurred in a thread: 'An index writer was killed.. A worker thread encounterred an error "
            "(io::Error most likely) or panicked.'");
  // The directory works again before the commit, so the error reported next is the one the worker
  // met earlier and not a new failure.
  refuse->store(false);
  auto commit = writer.commit();
  ASSERT_FALSE(commit.has_value());
  EXPECT_EQ(commit.error().kind(), LumidexError::Kind::OpenWriteError);
  // The writer stays dead: no document is accepted that no worker would index.
  EXPECT_FALSE(writer.add_document(doc).has_value());
  // Reporting the error once does not clear it: a repeated commit fails with the same kind, and
  // meta.json keeps its earlier bytes.
  auto again = writer.commit();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), LumidexError::Kind::OpenWriteError);
  EXPECT_EQ(folder.atomic_read("meta.json").value(), meta_before);
}

}  // namespace
}  // namespace lumidex
