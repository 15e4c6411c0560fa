/*
 * Creates, saves and reopens indexes through real files in temporary directories. Expectations
 * cover both the exact text on disk and the values parsed from it. The central test writes a
 * segment file, saves metas that name the segment, then opens the same directory again and looks
 * for both. The other tests cover how long a temporary directory lives and which errors come back
 * for a missing schema, folder or meta and for corrupt content.
 */
#include "engine/core/index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "engine/core/segment.h"
#include "engine/directory/mmap_directory.h"
#include "engine/schema/text_options.h"

namespace lumidex {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// The builder is handed to build() as an rvalue, so nothing may be added to it afterwards.
Schema one_field_schema() {
  SchemaBuilder builder = Schema::builder();
  builder.add_text_field("name", TEXT | STORED);
  return std::move(builder).build();
}

// Binary mode keeps the bytes unchanged, which the exact comparisons need. A file that cannot be
// opened gives an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The downcast is unchecked, so it is valid only for an index whose inner directory is an
// MmapDirectory. The path is returned by value and stays usable after the index is gone.
std::filesystem::path root_of(const Index& index) {
  return static_cast<const MmapDirectory&>(index.directory().inner()).root_path();
}

// Compared byte for byte, so key order, indentation and the final newline all count. The schema
// part must match one_field_schema(), and "sort_by_field" is absent because no sort is set.
const char* FRESH_META_JSON = R"({
  "index_settings": {
    "docstore_compression": "lz4",
    "docstore_blocksize": 16384
  },
  "segments": [],
  "schema": [
    {
      "name": "name",
      "type": "text",
      "options": {
        "indexing": {
          "record": "position",
          "fieldnorms": true,
          "tokenizer": "default"
        },
        "stored": true,
        "fast": false
      }
    }
  ],
  "opstamp": 0
}
)";

TEST(IndexTest, FreshIndexWritesExactMetaJson) {
  auto index = Index::create_from_tempdir(one_field_schema());
  ASSERT_TRUE(index.has_value()) << index.error().display();
  std::filesystem::path root = root_of(*index);
  EXPECT_EQ(read_file(root / "meta.json"), FRESH_META_JSON);
  // No segment has been written yet, so meta.json is the only managed file.
  EXPECT_EQ(read_file(root / ".managed.json"), "[\"meta.json\"]\n");
  auto metas = index->load_metas();
  ASSERT_TRUE(metas.has_value());
  EXPECT_TRUE(metas->segments.empty());
  EXPECT_EQ(metas->opstamp, 0u);
  EXPECT_EQ(metas->schema, index->schema());
  EXPECT_EQ(index->search_executor()->num_threads(), 1u);
  EXPECT_TRUE(index->tokenizers().get("default").has_value());
}

// Copies of an Index share the temporary directory, which is removed when the last of them is
// destroyed.
TEST(IndexTest, TempDirGoesWithTheLastHolder) {
  std::filesystem::path root;
  std::optional<Index> copy;
  {
    Index index = *Index::create_from_tempdir(one_field_schema());
    root = root_of(index);
    copy = index;
  }
  // The first handle died with its scope, so `copy` alone keeps the directory here.
  EXPECT_TRUE(std::filesystem::exists(root / "meta.json"));
  copy.reset();
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(IndexTest, BuilderWithoutSchemaFails) {
  // The directory itself is valid, which leaves the absent schema as the only reason to fail.
  auto result = IndexBuilder().create(std::make_unique<MmapDirectory>(*MmapDirectory::create_from_tempdir()));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "Missing required index builder argument when open/create index: 'schema'");
}

TEST(IndexTest, SegmentsRoundTripThroughMetaJsonAndFiles) {
  Index index = *Index::create_from_tempdir(one_field_schema());
  Segment segment = index.new_segment();
  // A max_doc of 0 is also what with_max_doc() requires further down.
  EXPECT_EQ(segment.meta().max_doc(), 0u);
  {
    // The handle is terminated and then destroyed with this scope before the file is opened for
    // reading.
    auto handle = segment.open_write(SegmentFileKind::Store);
    ASSERT_TRUE(handle.has_value());
    ASSERT_TRUE((*handle)->write_all(std::string_view("stored bytes")).has_value());
    ASSERT_TRUE((*handle)->terminate().has_value());
  }
  auto body = segment.open_read(SegmentFileKind::Store);
  ASSERT_TRUE(body.has_value());
  // "stored bytes" is 6 + 1 + 5 = 12 bytes, so the footer added on write is not part of the slice.
  EXPECT_EQ(body->len(), 12u);
  EXPECT_FALSE(segment.open_read(SegmentFileKind::Postings).has_value());

  // Gives a second meta with the same id, so the store file written through `segment` belongs to
  // `filled` as well.
  Segment filled = segment.with_max_doc(3);
  IndexMeta metas{index.settings(), {filled.meta()}, index.schema(), 7, std::nullopt};
  ASSERT_TRUE(save_metas(metas, index.directory()).has_value());
  std::string text = read_file(root_of(index) / "meta.json");
  EXPECT_THAT(text, HasSubstr("\"segment_id\": \"" + segment.id().hyphenated() + "\""));
  EXPECT_THAT(text, HasSubstr("\"max_doc\": 3,\n      \"deletes\": null"));
  // The failed read of the postings file must not have registered its name.
  EXPECT_THAT(index.directory().list_managed_files(),
              UnorderedElementsAre("meta.json", segment.id().uuid_string() + ".store"));

  // `index` has to stay alive during this second opening, since it holds the temporary directory.
  auto reopened = Index::open_in_dir(root_of(index));
  ASSERT_TRUE(reopened.has_value()) << reopened.error().display();
  auto segments = reopened->searchable_segments();
  ASSERT_TRUE(segments.has_value());
  ASSERT_EQ(segments->size(), 1u);
  EXPECT_EQ((*segments)[0].id(), segment.id());
  EXPECT_EQ((*segments)[0].meta().max_doc(), 3u);
  EXPECT_EQ(reopened->list_all_segment_metas().size(), 1u);
  EXPECT_EQ((*segments)[0].open_read(SegmentFileKind::Store)->len(), 12u);
}

TEST(IndexTest, OpenInDirReportsMissingFolderAndMissingMeta) {
  auto missing = Index::open_in_dir("/nonexistent/lumidex/index");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), LumidexError::Kind::OpenDirectoryError);
  // `empty` keeps its folder in existence, so the second failure comes from the absent meta.json
  // and has a different kind from the first.
  MmapDirectory empty = *MmapDirectory::create_from_tempdir();
  auto no_meta = Index::open_in_dir(empty.root_path());
  ASSERT_FALSE(no_meta.has_value());
  EXPECT_EQ(no_meta.error().kind(), LumidexError::Kind::OpenReadError);
}

TEST(IndexTest, CorruptMetaJsonIsDataCorruption) {
  MmapDirectory directory = *MmapDirectory::create_from_tempdir();
  SegmentMetaInventory inventory;
  // The byte 0xFF cannot occur in valid UTF-8, so loading fails before the JSON matters.
  std::string not_utf8 = "{\"opstamp\": \"\xff\"}";
  ASSERT_TRUE(
      directory.atomic_write("meta.json", std::span(reinterpret_cast<const uint8_t*>(not_utf8.data()), not_utf8.size()))
          .has_value());
  auto bad_utf8 = load_metas(directory, inventory);
  ASSERT_FALSE(bad_utf8.has_value());
  EXPECT_EQ(
      bad_utf8.error().display(),
      "Data corrupted: 'Data corruption (in file `\"meta.json\"`): Meta file does not contain valid utf8 file..'");

  // Valid UTF-8 that breaks off after the colon, so it passes the encoding check and fails in the
  // parser.
  std::string not_json = "{\"opstamp\": ";
  ASSERT_TRUE(
      directory.atomic_write("meta.json", std::span(reinterpret_cast<const uint8_t*>(not_json.data()), not_json.size()))
          .has_value());
  auto bad_json = load_metas(directory, inventory);
  ASSERT_FALSE(bad_json.has_value());
  const DataCorruption& corruption = bad_json.error().data_corruption();
  EXPECT_EQ(corruption.filepath, std::filesystem::path("meta.json"));
  EXPECT_THAT(corruption.comment, HasSubstr("Meta file cannot be deserialized. \""));
  // The comment quotes the file's content with its inner quotes escaped, hence the doubled
  // escaping in this literal.
  EXPECT_THAT(corruption.comment, HasSubstr(". Content: \"{\\\"opstamp\\\": \""));
}

}  // namespace
}  // namespace lumidex
