/*
 * Writes small segments into a temporary index and checks what the reader makes of them, from a
 * normal open to missing, emptied or malformed files. The SegmentReader tests start from the
 * three-document segment of `make_fixture`, and the failure tests then delete or replace one of
 * its files. Since `open` reads whole files but a field's sections are looked up only in
 * `inverted_index`, the tests also pin down which of the two calls reports an error. One test
 * feeds bytes to AliveBitSet directly.
 */
#include "engine/core/segment_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/segment_test_support.h"
#include "engine/schema/text_options.h"

namespace lumidex {
namespace {

using ::testing::HasSubstr;
using testing_support::commit_segments;
using testing_support::text_document;
using testing_support::write_segment;

struct Fixture {
  Schema schema;
  Field name, etag, absent;
  Index index;
  SegmentMeta meta;
};

Fixture make_fixture() {
  SchemaBuilder builder = Schema::builder();
  Field name = builder.add_text_field("name", TEXT | STORED);
  // Stored only: documents carry values for it, yet it gets neither terms nor norms.
  Field etag = builder.add_text_field("etag", STORED);
  // Indexed but used by no document, so the postings file has no section for it.
  Field absent = builder.add_text_field("absent", TEXT);
  Schema schema = std::move(builder).build();
  Index index = *Index::create_from_tempdir(schema);
  // Document ids follow this order, so the expected ids and norms below depend on it.
  std::vector<Document> docs = {
      text_document({{name, "Report 2024 final"}, {etag, "e1"}}),
      text_document({{name, "holiday photo"}, {etag, "e2"}}),
      text_document({{name, "report draft"}}),
  };
  auto meta = write_segment(index, docs);
  EXPECT_TRUE(meta.has_value()) << meta.error().debug();
  return Fixture{schema, name, etag, absent, index, *meta};
}

TEST(SegmentReader, OpensAWrittenSegment) {
  Fixture f = make_fixture();
  auto reader = SegmentReader::open(f.index.segment(f.meta));
  ASSERT_TRUE(reader.has_value()) << reader.error().debug();
  EXPECT_EQ(reader->max_doc(), 3u);
  EXPECT_EQ(reader->num_docs(), 3u);
  // A meta without deletes gives no bitset at all, not one with every bit set.
  EXPECT_FALSE(reader->alive_bitset().has_value());
  EXPECT_EQ(std::vector<DocId>(reader->doc_ids_alive().begin(), reader->doc_ids_alive().end()),
            (std::vector<DocId>{0, 1, 2}));
  EXPECT_EQ(reader->segment_id(), f.meta.id());
  EXPECT_EQ(reader->delete_opstamp(), std::nullopt);

  auto name = reader->inverted_index(f.name);
  ASSERT_TRUE(name.has_value()) << name.error().debug();
  // The three names hold 3 + 2 + 2 = 7 tokens but only six terms, because "Report" in document 0
  // and "report" in document 2 become the same term.
  EXPECT_EQ((*name)->terms().num_terms(), 6u);  // 2024 draft final holiday photo report
  EXPECT_EQ((*name)->total_num_tokens(), 7u);
  EXPECT_EQ((*name)->record_option(), IndexRecordOption::WithFreqsAndPositions);
  auto again = reader->inverted_index(f.name);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(name->get(), again->get());  // cached

  // A copy shares the cache.
  SegmentReader copy = *reader;
  EXPECT_EQ(copy.inverted_index(f.name)->get(), name->get());

  // Fields without terms in the segment: empty readers.
  for (Field field : {f.etag, f.absent}) {
    // `etag` is empty because it is not indexed, `absent` because it has no postings section. Both
    // count as success, not as errors.
    auto empty = reader->inverted_index(field);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ((*empty)->terms().num_terms(), 0u);
    EXPECT_EQ((*empty)->total_num_tokens(), 0u);
  }

  auto norms = reader->get_fieldnorms_reader(f.name);
  ASSERT_TRUE(norms.has_value());
  // The norm is the field's token count: 3 for "Report 2024 final" and 2 for "report draft".
  EXPECT_EQ(norms->norm_value(0), 3u);
  EXPECT_EQ(norms->norm_value(2), 2u);
  // Unlike postings, missing norms are an error and not an empty reader.
  auto no_norms = reader->get_fieldnorms_reader(f.etag);
  ASSERT_FALSE(no_norms.has_value());
  EXPECT_EQ(no_norms.error().display(),
            "Schema error: 'Field norm not found for field \"etag\". Was the field set to record norm during "
            "indexing?'");
}

TEST(SegmentReader, AliveBitSetFromTheDeletesFile) {
  Fixture f = make_fixture();
  // The meta only announces the deletes, with 7 as the opstamp checked below. The block that
  // follows writes the file itself, which must be complete before the open.
  SegmentMeta with_deletes = f.meta.with_delete_meta(1, 7);
  Segment segment = f.index.segment(with_deletes);
  {
    auto out = segment.open_write(SegmentFileKind::Delete);
    ASSERT_TRUE(out.has_value());
    // `true` marks a living document, so document 1 is the deleted one.
    auto bytes = AliveBitSet::serialize({true, false, true});
    ASSERT_TRUE((*out)->write_all(bytes).has_value());
    ASSERT_TRUE((*out)->terminate().has_value());
  }
  auto reader = SegmentReader::open(segment);
  ASSERT_TRUE(reader.has_value()) << reader.error().debug();
  EXPECT_EQ(reader->max_doc(), 3u);
  // The count comes from the bitset while `max_doc` comes from the meta. Deleting does not
  // renumber documents, so the living ids are 0 and 2, with a gap.
  EXPECT_EQ(reader->num_docs(), 2u);
  EXPECT_TRUE(reader->is_deleted(1));
  EXPECT_EQ(reader->delete_opstamp(), 7u);
  EXPECT_EQ(std::vector<DocId>(reader->doc_ids_alive().begin(), reader->doc_ids_alive().end()),
            (std::vector<DocId>{0, 2}));
}

TEST(AliveBitSet, RejectsWrongLengthsAndPadding) {
  // Three documents need exactly one byte and zero documents need none. 0x05 sets bits 0 and 2,
  // both below the document count.
  EXPECT_TRUE(AliveBitSet::open(OwnedBytes(std::vector<uint8_t>{0x05}), 3).has_value());
  EXPECT_TRUE(AliveBitSet::open(OwnedBytes(), 0).has_value());
  // One byte too many here, one too few in the next check.
  EXPECT_FALSE(AliveBitSet::open(OwnedBytes(std::vector<uint8_t>{0x05, 0}), 3).has_value());
  EXPECT_FALSE(AliveBitSet::open(OwnedBytes(std::vector<uint8_t>{}), 3).has_value());
  // 0x0D is 0x05 with bit 3 added. The length is right, so only the check of the unused bits can
  // refuse it.
  auto padded = AliveBitSet::open(OwnedBytes(std::vector<uint8_t>{0x0D}), 3);  // bit 3 past max_doc
  ASSERT_FALSE(padded.has_value());
  EXPECT_EQ(padded.error().kind(), LumidexError::Kind::DataCorruption);
}

TEST(SegmentReader, MissingPositionsFileStillOpens) {
  Fixture f = make_fixture();
  Segment segment = f.index.segment(f.meta);
  // Terms and postings stay intact, which lets `inverted_index` get as far as its positions check.
  ASSERT_TRUE(f.index.directory().delete_file(segment.relative_path(SegmentFileKind::Positions)).has_value());
  auto reader = SegmentReader::open(segment);
  ASSERT_TRUE(reader.has_value()) << reader.error().debug();
  // The field records positions, so its reader now misses them.
  auto name = reader->inverted_index(f.name);
  ASSERT_FALSE(name.has_value());
  EXPECT_EQ(name.error().display(),
            "Data corrupted: 'Data corruption: Failed to open field \"name\"'s positions in the composite file. Has "
            "the schema been modified?.'");
}

// Rewrites one file of the segment with `bytes` (the footer is added).
void replace_file(const Index& index, const Segment& segment, SegmentFileKind kind, std::span<const uint8_t> bytes) {
  // Deleted first because `open_write` refuses a file that already exists. A failed ASSERT in this
  // helper leaves only the helper, and the calling test goes on.
  ASSERT_TRUE(index.directory().delete_file(segment.relative_path(kind)).has_value());
  auto out = segment.open_write(kind);
  ASSERT_TRUE(out.has_value());
  ASSERT_TRUE((*out)->write_all(bytes).has_value());
  ASSERT_TRUE((*out)->terminate().has_value());
}

TEST(SegmentReader, TermDictionarySectionMissingIsCorruption) {
  Fixture f = make_fixture();
  Segment segment = f.index.segment(f.meta);
  // An empty composite file: a count of 0 sections and a table length of 1.
  const std::vector<uint8_t> empty_composite = {0x80, 1, 0, 0, 0};
  // The table is valid, so the open passes and only the lookup of the field's section fails. The
  // postings must stay in place: without them the field would get an empty reader and no error.
  replace_file(f.index, segment, SegmentFileKind::Terms, empty_composite);
  auto reader = SegmentReader::open(segment);
  ASSERT_TRUE(reader.has_value()) << reader.error().debug();
  auto name = reader->inverted_index(f.name);
  ASSERT_FALSE(name.has_value());
  EXPECT_THAT(name.error().display(),
              HasSubstr("Failed to open field \"name\"'s term dictionary in the composite file. Has the schema "
                        "been modified?"));
}

TEST(SegmentReader, BrokenFilesFailTheOpen) {
  // Positions and term n-grams are left out because the open accepts their absence, and deletes
  // because this meta has none to read.
  const SegmentFileKind kinds[] = {SegmentFileKind::Terms, SegmentFileKind::Store, SegmentFileKind::Postings,
                                   SegmentFileKind::FastFields, SegmentFileKind::FieldNorms};
  for (SegmentFileKind kind : kinds) {
    // A new segment for each kind, so that exactly one file is missing at a time.
    Fixture f = make_fixture();
    Segment segment = f.index.segment(f.meta);
    ASSERT_TRUE(f.index.directory().delete_file(segment.relative_path(kind)).has_value());
    auto missing = SegmentReader::open(segment);
    ASSERT_FALSE(missing.has_value()) << static_cast<int>(kind);
    EXPECT_EQ(missing.error().kind(), LumidexError::Kind::OpenReadError);
  }
  // A composite table that claims more than the file has.
  Fixture f = make_fixture();
  Segment segment = f.index.segment(f.meta);
  const std::vector<uint8_t> bad_table = {0x81, 0x85, 0, 0, 0, 0, 0x80, 200, 0, 0, 0};
  // The rewritten file has its footer and can be opened, so it is the parsing of its table that
  // makes the open fail.
  replace_file(f.index, segment, SegmentFileKind::Postings, bad_table);
  auto bad = SegmentReader::open(segment);
  ASSERT_FALSE(bad.has_value());
}

}  // namespace
}  // namespace lumidex
