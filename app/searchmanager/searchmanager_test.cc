/*
 * Tests the search manager against real indexes in temporary folders, without fakes. The first
 * tests cover the pure parts: schema, query patterns and the choice of parent folder. The next
 * ones drive one manager through adding, deleting, stopping and failed commits, and look at the
 * index's metadata and the folder on disk. The SearchTest fixture then fills an index with a small
 * set of names and checks what queries find and print. Standard output is captured around calls
 * that print, because the printed lines are part of what is checked.
 */
#include "app/searchmanager/searchmanager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stop_token>

#include "app/s3client/test_support.h"
#include "engine/reader/index_reader.h"
#include "engine/reader/searcher.h"
#include "engine/schema/schema_json.h"

namespace quarvix {
namespace {

using s3client::testing::TempDir;
using ::testing::HasSubstr;

// Pins the field order and the exact options of each field. Handle i must have id i, so a
// reordering in get_fields fails here even when the set of names is unchanged.
TEST(GetFields, FiveStoredTextFieldsInOrderWithTheDefaultTokenizer) {
  const SearchFields fields = get_fields();
  const char* names[] = {"name", "size", "bucket", "mod_time", "type"};
  const lumidex::Field handles[] = {fields.name, fields.size, fields.bucket, fields.mod_time, fields.type};
  const auto json = lumidex::schema_to_json(fields.schema);
  ASSERT_EQ(json.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(handles[i].field_id(), i);
    EXPECT_EQ(
        json[i].dump(),
        std::string(R"({"name":")") + names[i] +
            R"(","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}})")
        << names[i];
  }
  // Built anew each time, always the same.
  EXPECT_EQ(get_fields().schema, fields.schema);
}

// The cases cover both sides of the appended ".*": "a*b" ends in a letter and gets it, while
// "rep*" and "*" already end in a star and do not. "(" shows that an invalid regex passes through
// unchanged and is left for the search to refuse.
TEST(WildcardPattern, StarsBecomeDotStarAndAPrefixIsImplied) {
  struct Case {
    const char* query;
    const char* pattern;
  };
  const Case cases[] = {
      {"report", "report.*"},
      {"Report", "Report.*"},
      {"*final", ".*final.*"},
      {"rep*", "rep.*"},
      {"", ".*"},
      {"a.c", "a.c.*"},
      {"(", "(.*"},
      {"*", ".*"},
      {"a*b", "a.*b.*"},
      {"2021/report", "2021/report.*"},
  };
  for (const auto& c : cases) EXPECT_EQ(wildcard_pattern(c.query), c.pattern) << c.query;
}

// The parent does not exist and is not created on the way; the folder's error must come through
// intialize_in with the path in it.
TEST(Intialize, FailsWhereNoFolderCanBeMade) {
  auto manager = intialize_in("/nonexistent/quarvix");
  ASSERT_FALSE(manager.has_value());
  EXPECT_THAT(manager.error().debug(), HasSubstr("cannot create a temporary folder in /nonexistent/quarvix"));
}

TEST(IndexParentFolder, TheFirstUsableCandidateElseTheTemporaryFolder) {
  TempDir usable;
  const std::filesystem::path file = usable.path() / "a-file";
  { std::ofstream(file) << "x"; }
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  struct Case {
    std::vector<std::filesystem::path> candidates;
    std::filesystem::path chosen;
  };
  // In the first case both candidates are usable, so it checks that order decides. The next three
  // each put one kind of unusable candidate in front of a good one, and the last two leave nothing
  // but the fallback.
  const Case cases[] = {
      {{usable.path(), temp}, usable.path()},
      {{"/nonexistent/runtime", usable.path()}, usable.path()},  // a runtime folder that is gone
      {{file, usable.path()}, usable.path()},                    // not a folder
      {{"relative/folder", usable.path()}, usable.path()},       // a stray relative value
      {{"/nonexistent/runtime"}, temp},
      {{}, temp},
  };
  for (const auto& c : cases)
    EXPECT_EQ(first_writable_folder(c.candidates), c.chosen) << ::testing::PrintToString(c.candidates);
}

TEST(IndexParentFolder, TheIndexFolderIsPrivate) {
  TempDir parent;
  auto created = intialize_in(parent.path());
  ASSERT_TRUE(created.has_value()) << created.error().debug();
  // intialize_in returns the interface, but what it makes is a LumidexSearchManager, so the
  // downcast holds. It is needed for folder() and index(), which the interface pointer is not used
  // for.
  const auto folder = static_cast<LumidexSearchManager&>(**created).folder();
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(folder.filename().string().rfind("quarvix-index-", 0), 0u);
}

// Follows one manager from creation to destruction: three single commits, a deletion followed by
// one more record, and the removal of the folder.
TEST(AddDocument, CommitsEveryRecordOnItsOwnAndTheFolderGoesWithTheManager) {
  TempDir parent;
  auto created = intialize_in(parent.path());
  ASSERT_TRUE(created.has_value()) << created.error().debug();
  auto& manager = static_cast<LumidexSearchManager&>(**created);
  const std::filesystem::path folder = manager.folder();
  EXPECT_EQ(folder.parent_path(), parent.path());

  ::testing::internal::CaptureStdout();
  const s3client::S3Object records[] = {
      {"docs", "docs", 0, {1700000000, 500000000}, "bucket"},
      {"2021/Report-final.pdf", "docs", 0, {1700000001, 0}, "object"},
      {"<img src=x onerror=alert(1)>\t\"q\".html", "docs", 0, {}, "object"},
  };
  for (const auto& record : records) ASSERT_TRUE(manager.add_document(record).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Indexing: docs\nIndexing: 2021/Report-final.pdf\nIndexing: <img src=x onerror=alert(1)>\t\"q\".html\n");
  auto metas = manager.index().load_metas();
  ASSERT_TRUE(metas.has_value());
  uint32_t docs = 0;
  // Summed over the segments, so the count does not depend on how the commits were divided or
  // merged into them.
  for (const auto& segment : metas->segments) docs += segment.max_doc();
  EXPECT_EQ(docs, 3u);

  // Emptied at the next commit.
  ASSERT_TRUE(manager.delete_all_documents().has_value());
  // The deletion alone is not visible yet. This add commits it together with the new record, so
  // the total falls from 3 to 1.
  ASSERT_TRUE(manager.add_document(records[0]).has_value());
  metas = manager.index().load_metas();
  ASSERT_TRUE(metas.has_value());
  docs = 0;
  for (const auto& segment : metas->segments) docs += segment.max_doc();
  EXPECT_EQ(docs, 1u);

  // Destroys the manager, and with it the writer, the index and then the folder.
  created->reset();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// An inventory report's records: added together, committed once, with no
// line per record (a million lines would cost more than the indexing).
TEST(AddDocuments, AddsABatchInOneCommitWithoutALinePerRecord) {
  TempDir parent;
  auto created = intialize_in(parent.path());
  ASSERT_TRUE(created.has_value()) << created.error().debug();
  auto& manager = static_cast<LumidexSearchManager&>(**created);
  std::vector<s3client::S3Object> records;
  // 300 records make ten hand-offs, nine of 32 and a last one of 12, so a mistake at the batch
  // borders would show in the count below.
  for (int i = 0; i < 300; ++i) {
    records.push_back({"part-" + std::to_string(i) + "/c000.snappy.parquet", "lake", 0, {1700000000 + i, 0}, "object"});
  }
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(manager.add_documents(records).has_value());
  // An empty batch still commits; it must succeed and leave the 300 documents as they are.
  ASSERT_TRUE(manager.add_documents({}).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  auto metas = manager.index().load_metas();
  ASSERT_TRUE(metas.has_value());
  uint32_t docs = 0;
  for (const auto& segment : metas->segments) docs += segment.max_doc();
  EXPECT_EQ(docs, 300u);
  ::testing::internal::CaptureStdout();
  // The pattern is "299.*". The numbers run from 0 to 299, so just one name has a term that begins
  // so, and it comes from the last, short batch.
  auto hits = manager.search_regexmatch("299");
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(hits.has_value()) << hits.error().debug();
  ASSERT_FALSE(hits->empty());
  EXPECT_EQ(hits->front().name, "part-299/c000.snappy.parquet");
  EXPECT_EQ(hits->front().bucket, "lake");
}

// A stopped run does not wait for a large batch: the add gives up and
// commits nothing.
TEST(AddDocuments, AStopGivesUpTheBatchWithoutACommit) {
  TempDir parent;
  auto created = intialize_in(parent.path());
  ASSERT_TRUE(created.has_value()) << created.error().debug();
  auto& manager = static_cast<LumidexSearchManager&>(**created);
  std::vector<s3client::S3Object> records(100, s3client::S3Object{"k", "lake", 0, {}, "object"});
  std::stop_source stop;
  // Requested before the call, so the check at the top of the first round already sees it and not
  // one of the 100 records is handed over.
  stop.request_stop();
  EXPECT_FALSE(manager.add_documents(records, stop.get_token()).has_value());
  auto metas = manager.index().load_metas();
  ASSERT_TRUE(metas.has_value());
  // No segment at all shows that no commit took place, which a mere error result would not.
  EXPECT_TRUE(metas->segments.empty());
}

// The second add meets a writer that has already failed. It must report an error again, since only
// delete_all_documents renews the writer.
TEST(AddDocument, ACommitThatCannotWriteIsAnErrorNotACrash) {
  TempDir parent;
  auto created = intialize_in(parent.path());
  ASSERT_TRUE(created.has_value());
  auto& manager = static_cast<LumidexSearchManager&>(**created);
  // The index folder removed under the program.
  std::filesystem::remove_all(manager.folder());
  ::testing::internal::CaptureStdout();
  const s3client::S3Object record{"a", "b", 0, {}, "object"};
  EXPECT_FALSE(manager.add_document(record).has_value());
  EXPECT_FALSE(manager.add_document(record).has_value());
  ::testing::internal::GetCapturedStdout();
}

// After a failed commit, the next run (which begins by deleting all
// documents) says so once and indexes into a fresh writer; the folder here
// is gone, so into a new index folder.
TEST(AddDocument, TheNextRunAfterAFailedCommitStartsFromAFreshWriter) {
  TempDir parent;
  auto created = intialize_in(parent.path());
  ASSERT_TRUE(created.has_value());
  auto& manager = static_cast<LumidexSearchManager&>(**created);
  const std::filesystem::path first_folder = manager.folder();
  ::testing::internal::CaptureStdout();
  // One commit succeeds first, so the failure that follows comes from the removed folder and not
  // from a manager that never worked.
  ASSERT_TRUE(manager.add_document({"before", "b", 0, {}, "object"}).has_value());
  std::filesystem::remove_all(first_folder);
  ASSERT_FALSE(manager.add_document({"lost", "b", 0, {}, "object"}).has_value());
  ::testing::internal::GetCapturedStdout();

  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(manager.delete_all_documents().has_value());
  // The first call cleared the recorded failure, so this one goes straight to the deletion and
  // prints nothing.
  ASSERT_TRUE(manager.delete_all_documents().has_value());  // said once only
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(printed, ::testing::StartsWith("The index writer failed in an earlier run ("));
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
  // A writer on the old index is not possible with its folder gone, so the manager must have moved
  // to another folder, under the same parent as before.
  EXPECT_NE(manager.folder(), first_folder);
  EXPECT_EQ(manager.folder().parent_path(), parent.path());

  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(manager.add_document({"after-renewal", "b", 0, {}, "object"}).has_value());
  // Searches through the replaced index: it must hold the new record, and "after.*" matches the
  // term "after" in its name.
  auto hits = manager.search_regexmatch("after");
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(hits.has_value()) << hits.error().debug();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].name, "after-renewal");
  const std::filesystem::path second_folder = manager.folder();
  // The replacement folder must belong to the manager as the first one did, and go with it.
  created->reset();
  EXPECT_FALSE(std::filesystem::exists(second_folder));
}

// A real index with a few names, searched as the page searches it.
class SearchTest : public ::testing::Test {
 protected:
  // Adds 16 records, each with its own commit: four with distinct names and twelve named "many-N".
  // The twelve push the total over the search's limit of ten.
  void SetUp() override {
    auto created = intialize_in(parent_.path());
    ASSERT_TRUE(created.has_value()) << created.error().debug();
    manager_ = std::move(*created);
    ::testing::internal::CaptureStdout();
    const s3client::S3Object records[] = {
        {"docs", "docs", 0, {1700000000, 0}, "bucket"},
        {"2021/Report-final.pdf", "docs", 0, {1700000001, 0}, "object"},
        {"abc.txt", "docs", 0, {}, "object"},
        {"<img src=x onerror=alert(1)>.html", "docs", 0, {}, "object"},
    };
    for (const auto& record : records) ASSERT_TRUE(manager_->add_document(record).has_value());
    for (int i = 0; i < 12; ++i) {
      ASSERT_TRUE(manager_->add_document({"many-" + std::to_string(i), "bulk", 0, {}, "object"}).has_value());
    }
    ::testing::internal::GetCapturedStdout();
  }
  // Returns the names of the hits in result order and keeps the printed text in printed_, which
  // each call overwrites, so it has to be checked before the next query.
  std::vector<std::string> names(std::string_view query) {
    ::testing::internal::CaptureStdout();
    auto hits = manager_->search_regexmatch(query);
    printed_ = ::testing::internal::GetCapturedStdout();
    // A non-fatal check, since the fatal kind cannot be used in a function that returns a value.
    // It also keeps a failed search from passing as an empty result in the IsEmpty tests.
    EXPECT_TRUE(hits.has_value()) << query;
    std::vector<std::string> out;
    if (hits) {
      for (const auto& file : *hits) out.push_back(file.name);
    }
    return out;
  }

  // Declared before manager_ and so destroyed after it: the manager removes its index folder while
  // the parent still exists.
  TempDir parent_;
  std::unique_ptr<SearchManager> manager_;
  std::string printed_;
};

TEST_F(SearchTest, MatchesWholeLowerCaseTermsOfTheName) {
  using ::testing::ElementsAre;
  using ::testing::IsEmpty;
  // The name is split into the terms "2021", "report", "final" and "pdf", and the pattern has to
  // match one of them as a whole, not the full name.
  EXPECT_THAT(names("report"), ElementsAre("2021/Report-final.pdf"));
  EXPECT_THAT(printed_, HasSubstr("Searching query: \"report.*\", results found: 1\n"));
  EXPECT_THAT(names("Report"), IsEmpty());       // terms are lower case, the pattern is not changed
  EXPECT_THAT(names("2021/report"), IsEmpty());  // "/" separates terms
  EXPECT_THAT(names("*final"), ElementsAre("2021/Report-final.pdf"));
  EXPECT_THAT(names("rep*"), ElementsAre("2021/Report-final.pdf"));
  EXPECT_THAT(names("a.c"), ElementsAre("abc.txt"));  // "." keeps its regex meaning
  EXPECT_THAT(names("onerror"), ElementsAre("<img src=x onerror=alert(1)>.html"));
  // All 16 names match, so the limit in the search is what makes it ten.
  EXPECT_EQ(names("").size(), 10u);  // ".*": the first ten
}

// Four records are in the bucket "docs", but a single hit is expected, because the query looks at
// the name alone.
TEST_F(SearchTest, HitsBecomeFilesWithZeroSizeAndTimeAndTheirJsonIsPrinted) {
  ::testing::internal::CaptureStdout();
  auto hits = manager_->search_regexmatch("docs");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 1u);
  // The record was stored with the time 1700000000, yet the File has 0 there; the JSON below is
  // where the stored time shows.
  EXPECT_EQ((*hits)[0], (File{"docs", "docs", 0, 0, "bucket"}));
  EXPECT_THAT(
      printed,
      HasSubstr(R"({"bucket":["docs"],"mod_time":["1700000000"],"name":["docs"],"size":["0"],"type":["bucket"]})"));
}

TEST_F(SearchTest, OnlyTheNameGetsTermNgramSections) {
  const SearchFields fields = get_fields();
  auto reader = static_cast<LumidexSearchManager&>(*manager_).index().reader();
  ASSERT_TRUE(reader.has_value()) << reader.error().debug();
  auto searcher = reader->searcher();
  // Without a segment the loop below would pass without checking anything.
  ASSERT_FALSE(searcher->segment_readers().empty());
  for (const lumidex::SegmentReader& segment : searcher->segment_readers()) {
    auto name = segment.term_ngrams(fields.name);
    ASSERT_TRUE(name.has_value());
    // Two levels: the outer value says that the lookup worked, the inner one whether the segment
    // has such a section. For the other fields the lookup must work too and find none.
    EXPECT_TRUE(name->has_value());
    for (lumidex::Field other : {fields.size, fields.bucket, fields.mod_time, fields.type}) {
      auto section = segment.term_ngrams(other);
      ASSERT_TRUE(section.has_value());
      EXPECT_FALSE(section->has_value()) << other.debug();
    }
  }
}

// "(" becomes "(.*", a group that is never closed. The error quotes this pattern, not the query as
// typed. The search returns before it prints, so no output is captured here.
TEST_F(SearchTest, AnInvalidPatternIsAnInvalidArgumentHoldingIt) {
  auto hits = manager_->search_regexmatch("(");
  ASSERT_FALSE(hits.has_value());
  EXPECT_EQ(hits.error().debug(), "InvalidArgument(\"(.*\")");
}

}  // namespace
}  // namespace quarvix
