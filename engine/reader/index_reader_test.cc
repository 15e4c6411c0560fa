#include "engine/reader/index_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "engine/collector/top_docs.h"
#include "engine/common/composite_file.h"
#include "engine/core/name_index_test_fixture.h"
#include "engine/core/segment_test_support.h"
#include "engine/fieldnorm/fieldnorms_serializer.h"
#include "engine/fst/prefix_automaton.h"
#include "engine/query/regex_query.h"
#include "engine/schema/text_options.h"
#include "engine/termdict/forged_dictionary_test_support.h"

namespace lumidex {
namespace {

using ::testing::HasSubstr;
using namespace testing_support;

SegmentMeta add_segment(const NameIndex& f, const std::vector<std::string>& names) {
  std::vector<Document> docs;
  for (const std::string& text : names) docs.push_back(text_document({{f.name, text}}));
  auto meta = write_segment(f.index, docs);
  EXPECT_TRUE(meta.has_value()) << meta.error().debug();
  return *meta;
}

RegexQuery prefix_query(Field field, std::string_view text) {
  return RegexQuery(
      std::make_shared<PrefixAutomaton>(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())), field);
}

// The stored names of the top hits.
std::vector<std::string> search_names(const Searcher& searcher, const Query& query, size_t limit = 10) {
  auto hits = searcher.search(query, TopDocs::with_limit(limit));
  EXPECT_TRUE(hits.has_value()) << hits.error().debug();
  std::vector<std::string> names;
  for (const auto& [score, address] : *hits) {
    EXPECT_EQ(score, 1.0f);
    auto doc = searcher.doc(address);
    EXPECT_TRUE(doc.has_value()) << doc.error().debug();
    names.emplace_back(*doc->field_values().at(0).value.as_text());
  }
  return names;
}

// Waits (bounded) until the reader serves `num_segments` segments.
bool wait_for_segments(const IndexReader& reader, size_t num_segments) {
  for (int i = 0; i < 100; ++i) {
    if (reader.searcher()->segment_readers().size() == num_segments) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(IndexReader, EmptyIndexHasOneGenerationWithoutSegments) {
  NameIndex f = make_name_index();
  auto reader = f.index.reader();
  ASSERT_TRUE(reader.has_value()) << reader.error().debug();
  auto searcher = reader->searcher();
  EXPECT_TRUE(searcher->segment_readers().empty());
  EXPECT_TRUE(searcher->generation().segments.empty());
  EXPECT_EQ(searcher->num_docs(), 0u);
  EXPECT_TRUE(search_names(*searcher, prefix_query(f.name, "")).empty());
}

TEST(IndexReader, SearchesAcrossSegmentsInMetaOrder) {
  NameIndex f = make_name_index();
  SegmentMeta big = add_segment(f, {"report a", "photo", "report b", "report c"});
  SegmentMeta small = add_segment(f, {"report d", "report e"});
  ASSERT_TRUE(commit_segments(f.index, {big, small}).has_value());
  auto reader = f.index.reader();
  ASSERT_TRUE(reader.has_value()) << reader.error().debug();
  auto searcher = reader->searcher();
  ASSERT_EQ(searcher->segment_readers().size(), 2u);
  EXPECT_EQ(searcher->segment_reader(0).segment_id(), big.id());
  EXPECT_EQ(searcher->num_docs(), 6u);
  const auto& generation = searcher->generation().segments;
  EXPECT_EQ(generation.size(), 2u);
  EXPECT_EQ(generation.at(small.id()), std::nullopt);

  RegexQuery report = prefix_query(f.name, "rep");
  EXPECT_EQ(search_names(*searcher, report),
            (std::vector<std::string>{"report a", "report b", "report c", "report d", "report e"}));
  EXPECT_EQ(search_names(*searcher, report, 4),
            (std::vector<std::string>{"report a", "report b", "report c", "report d"}));
  EXPECT_TRUE(search_names(*searcher, prefix_query(f.name, "zzzz")).empty());

  // The same through a thread-pool executor.
  auto pool = Executor::multi_thread(2, "search-");
  auto hits = searcher->search_with_executor(report, TopDocs::with_limit(4), *pool);
  auto plain = searcher->search(report, TopDocs::with_limit(4));
  ASSERT_TRUE(hits.has_value() && plain.has_value());
  EXPECT_EQ(*hits, *plain);
}

TEST(IndexReader, ReaderBuiltAfterACommitSeesItAndLiveReaderReloads) {
  NameIndex f = make_name_index();
  auto reader = f.index.reader();
  ASSERT_TRUE(reader.has_value());
  auto before = reader->searcher();
  SegmentMeta meta = add_segment(f, {"new file"});
  ASSERT_TRUE(commit_segments(f.index, {meta}).has_value());

  auto fresh = f.index.reader();
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(search_names(*fresh->searcher(), prefix_query(f.name, "new")), (std::vector<std::string>{"new file"}));

  // The live reader picks the commit up from the watcher; the searcher
  // leased before keeps its view.
  EXPECT_TRUE(wait_for_segments(*reader, 1));
  EXPECT_TRUE(before->segment_readers().empty());
}

TEST(IndexReader, ManualReloadAndFailedReloadKeepTheOldGeneration) {
  NameIndex f = make_name_index();
  SegmentMeta meta = add_segment(f, {"one"});
  ASSERT_TRUE(commit_segments(f.index, {meta}).has_value());
  auto reader = f.index.reader_builder().reload_policy(ReloadPolicy::Manual).try_into();
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->searcher()->num_docs(), 1u);

  SegmentMeta second = add_segment(f, {"two", "three"});
  ASSERT_TRUE(commit_segments(f.index, {second, meta}).has_value());
  EXPECT_EQ(reader->searcher()->num_docs(), 1u);  // manual: nothing moves
  ASSERT_TRUE(reader->reload().has_value());
  EXPECT_EQ(reader->searcher()->num_docs(), 3u);

  // A committed segment whose store file is gone: the reload fails and the
  // previous searchers stay in service.
  SegmentMeta broken = add_segment(f, {"four"});
  ASSERT_TRUE(
      f.index.directory().delete_file(f.index.segment(broken).relative_path(SegmentFileKind::Store)).has_value());
  ASSERT_TRUE(commit_segments(f.index, {second, meta, broken}).has_value());
  auto failed = reader->reload();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), LumidexError::Kind::OpenReadError);
  EXPECT_EQ(reader->searcher()->num_docs(), 3u);
  // And a new reader cannot be built at all.
  auto other = f.index.reader();
  ASSERT_FALSE(other.has_value());
}

// A damaged segment file gives an error or the undamaged answer, never a
// crash or a wrong answer. Two searches: a prefix, answered from the
// postings, and `.*`, which accepts every term and is answered from the field
// norms. Whole bodies overwritten with one byte value break the layout of
// each file; a norms section one document short keeps the layout and reaches
// the norms themselves (the missing document must not read as "no token").
TEST(IndexReader, CorruptSegmentFilesAreErrorsOrTheTrueAnswer) {
  const std::vector<std::string> names = {"report one", "report two", "photo"};
  struct Case {
    SegmentFileKind kind;
    std::optional<uint8_t> fill;  // the whole body, else a norms section one document short
    bool must_fail;               // a file every search reads
  };
  std::vector<Case> cases;
  for (SegmentFileKind kind : {SegmentFileKind::Terms, SegmentFileKind::Postings, SegmentFileKind::Store,
                               SegmentFileKind::Positions, SegmentFileKind::FieldNorms, SegmentFileKind::FastFields}) {
    const bool read_by_every_search =
        kind == SegmentFileKind::Terms || kind == SegmentFileKind::Postings || kind == SegmentFileKind::Store;
    for (uint8_t fill : {0x00, 0x41, 0xFF}) cases.push_back({kind, fill, read_by_every_search});
  }
  cases.push_back({SegmentFileKind::FieldNorms, std::nullopt, false});

  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(static_cast<int>(c.kind)) + " fill " +
                 (c.fill ? std::to_string(*c.fill) : "none: short norms"));
    NameIndex f = make_name_index();
    SegmentMeta meta = add_segment(f, names);
    ASSERT_TRUE(commit_segments(f.index, {meta}).has_value());
    Segment segment = f.index.segment(meta);
    // Only the length is kept: a live slice would keep the old mapping in
    // the directory's cache.
    const size_t len = f.index.directory().open_read(segment.relative_path(c.kind))->len();
    ASSERT_TRUE(f.index.directory().delete_file(segment.relative_path(c.kind)).has_value());
    auto out = segment.open_write(c.kind);
    ASSERT_TRUE(out.has_value());
    if (c.fill) {
      ASSERT_TRUE((*out)->write_all(std::vector<uint8_t>(len, *c.fill)).has_value());
      ASSERT_TRUE((*out)->terminate().has_value());
    } else {
      FieldNormsSerializer norms = FieldNormsSerializer::from_write(*std::move(out));
      const uint8_t first_two[] = {2, 2};
      ASSERT_TRUE(norms.serialize_field(f.name, first_two).has_value());
      ASSERT_TRUE(norms.close().has_value());
    }

    struct Search {
      RegexQuery query;
      std::vector<std::string> expected;
    };
    const Search searches[] = {{prefix_query(f.name, "rep"), {"report one", "report two"}},
                               {RegexQuery::from_pattern(".*", f.name).value(), names}};
    bool failed = false;
    auto reader = f.index.reader_builder().reload_policy(ReloadPolicy::Manual).try_into();
    failed = !reader.has_value();
    for (const Search& search : searches) {
      if (failed) break;
      auto searcher = reader->searcher();
      auto hits = searcher->search(search.query, TopDocs::with_limit(10));
      std::vector<std::string> found;
      for (size_t i = 0; hits && i < hits->size() && !failed; ++i) {
        auto doc = searcher->doc((*hits)[i].second);
        failed = !doc.has_value();
        if (doc) found.emplace_back(*doc->field_values().at(0).value.as_text());
      }
      failed = failed || !hits.has_value();
      if (!failed) {
        EXPECT_EQ(found, search.expected);
      }
    }
    if (c.must_fail) {
      EXPECT_TRUE(failed);
    }
  }
}

// A term dictionary forged so that a walk over it has 2^40 paths and no key
// (it kept a search busy for hours) ends a search that must walk it with
// corrupted data at once; `.*` may answer it from the norms instead, since
// every string over the dictionary's bytes matches it.
TEST(IndexReader, ForgedTermDictionaryEndsTheSearchWithCorruption) {
  NameIndex f = make_name_index();
  SegmentMeta meta = add_segment(f, {"report one", "report two", "photo"});
  ASSERT_TRUE(commit_segments(f.index, {meta}).has_value());
  Segment segment = f.index.segment(meta);
  ASSERT_TRUE(f.index.directory().delete_file(segment.relative_path(SegmentFileKind::Terms)).has_value());
  {
    auto out = segment.open_write(SegmentFileKind::Terms);
    ASSERT_TRUE(out.has_value());
    CompositeWrite terms(*std::move(out));
    const auto section = testing_support::with_store_of(testing_support::forged_keyless_graph(40, 4), 4);
    ASSERT_TRUE(terms.for_field(f.name).write_all(section).has_value());
    ASSERT_TRUE(terms.close().has_value());
  }
  auto reader = f.index.reader_builder().reload_policy(ReloadPolicy::Manual).try_into();
  ASSERT_TRUE(reader.has_value()) << reader.error().debug();
  for (const char* pattern : {"rep.*", ".*b"}) {
    auto hits = reader->searcher()->search(RegexQuery::from_pattern(pattern, f.name).value(), TopDocs::with_limit(10));
    ASSERT_FALSE(hits.has_value()) << pattern;
    EXPECT_EQ(hits.error().kind(), LumidexError::Kind::DataCorruption) << pattern;
    EXPECT_THAT(hits.error().display(), ::testing::HasSubstr("more paths than its 4 terms can make")) << pattern;
  }
  auto every = reader->searcher()->search(RegexQuery::from_pattern(".*", f.name).value(), TopDocs::with_limit(10));
  ASSERT_TRUE(every.has_value()) << every.error().debug();
  EXPECT_EQ(every->size(), 3u);
}

TEST(Searcher, StoredFieldsUnknownToTheSchemaAreAnError) {
  NameIndex f = make_name_index();
  Document stray;
  stray.add_text(f.name, "fine");
  stray.add_text(Field::from_field_id(7), "no such field");
  SegmentMeta meta = *write_segment(f.index, {stray});
  ASSERT_TRUE(commit_segments(f.index, {meta}).has_value());
  auto reader = f.index.reader();
  ASSERT_TRUE(reader.has_value());
  auto doc = reader->searcher()->doc(DocAddress{0, 0});
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().kind(), LumidexError::Kind::DataCorruption);
  EXPECT_THAT(doc.error().display(), HasSubstr("field 7"));
  // A document number past the store is the store's error.
  auto past = reader->searcher()->doc(DocAddress{0, 5});
  ASSERT_FALSE(past.has_value());
  EXPECT_THAT(past.error().display(), HasSubstr("Failed to lookup Doc #5"));
}

TEST(IndexReader, AcquireBlocksWhileEverySearcherIsLeased) {
  NameIndex f = make_name_index();
  auto reader = f.index.reader_builder().num_searchers(1).reload_policy(ReloadPolicy::Manual).try_into();
  ASSERT_TRUE(reader.has_value());
  std::optional<LeasedItem<Searcher>> held = reader->searcher();
  auto second = std::async(std::launch::async, [&] { return reader->searcher()->generation().generation_id; });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  held.reset();
  EXPECT_EQ(second.get(), 0u);
}

TEST(IndexReader, ReloadDropsStaleSearchersAndGenerations) {
  NameIndex f = make_name_index();
  auto reader = f.index.reader_builder().num_searchers(3).reload_policy(ReloadPolicy::Manual).try_into();
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->searcher_generations().num_live(), 1u);
  {
    auto leased = reader->searcher();
    ASSERT_TRUE(reader->reload().has_value());
    // The leased searcher keeps generation 0 alive.
    EXPECT_EQ(reader->searcher_generations().num_live(), 2u);
    EXPECT_EQ(leased->generation().generation_id, 0u);
    EXPECT_EQ(reader->searcher()->generation().generation_id, 1u);
  }
  // Returned, then dropped by the next acquire that meets it.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(reader->searcher()->generation().generation_id, 1u);
  EXPECT_EQ(reader->searcher_generations().num_live(), 1u);
}

TEST(SearcherDeathTest, SegmentOrdinalOutOfRangeIsABug) {
  NameIndex f = make_name_index();
  auto reader = f.index.reader_builder().reload_policy(ReloadPolicy::Manual).try_into();
  ASSERT_TRUE(reader.has_value());
  auto searcher = reader->searcher();
  EXPECT_DEATH((void)searcher->doc(DocAddress{0, 0}), "index out of bounds: the len is 0 but the index is 0");
}

}  // namespace
}  // namespace lumidex
