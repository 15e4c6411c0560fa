/*
 * Tests the meta.json encoder and decoder against each other, against the JSON library's printer
 * and against malformed text. One test follows metadata from SegmentMeta objects to text, back to
 * plain records and into the inventory again. Another compares the hand-formatted text with the
 * library's for a table of shapes, and the last two fix what the decoder accepts and which message
 * it gives for what it refuses.
 */
#include "engine/core/index_meta.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/schema/schema_json.h"
#include "engine/schema/text_options.h"

namespace lumidex {
namespace {

using ::testing::HasSubstr;

const char* SCHEMA = R"([{"name":"name","type":"text","options":{"stored":true,"fast":false}}])";

// Builds a document that is valid apart from what the caller passes in. The tail lands just before
// the closing brace, so it must start with a comma: ", \"payload\": 3" adds a payload after
// opstamp 5.
std::string meta_with(std::string_view segments, std::string_view tail = "") {
  return std::string("{\"segments\": ") + std::string(segments) + ", \"schema\": " + SCHEMA + ", \"opstamp\": 5" +
         std::string(tail) + "}";
}

TEST(IndexMetaTest, SegmentsAndSettingsRoundTrip) {
  SegmentMetaInventory inventory;
  SegmentId id = SegmentId::generate_random();
  // Every setting is given a value here, so a field lost on the way would show up in the
  // comparison after decoding.
  IndexSettings settings{IndexSortByField{"name", Order::Desc}, Compressor::None, 1024};
  IndexMeta meta{settings,
                 {SegmentMeta::create(inventory, id, 10, DeleteMeta{3, 9})},
                 *schema_from_json_text(SCHEMA),
                 12,
                 std::string("commit message")};
  std::string text = meta.to_pretty_json();
  // The raw string is matched with its line breaks and leading spaces, so this checks the
  // indentation as well as the values.
  EXPECT_THAT(text, HasSubstr(R"("sort_by_field": {
      "field": "name",
      "order": "desc"
    },
    "docstore_compression": "none",
    "docstore_blocksize": 1024)"));
  EXPECT_THAT(text, HasSubstr(R"("deletes": {
        "num_deleted_docs": 3,
        "opstamp": 9
      })"));
  EXPECT_THAT(text, HasSubstr("\"opstamp\": 12,\n  \"payload\": \"commit message\"\n}"));
  auto parsed = parse_index_meta(text);
  // ASSERT stops the test here on failure, because the lines below read the decoded value.
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->index_settings, settings);
  ASSERT_EQ(parsed->segments.size(), 1u);
  EXPECT_EQ(parsed->segments[0].segment_id, id);
  EXPECT_EQ(parsed->segments[0].max_doc, 10u);
  EXPECT_EQ(parsed->segments[0].deletes, (DeleteMeta{3, 9}));
  EXPECT_EQ(parsed->opstamp, 12u);
  EXPECT_EQ(parsed->payload, std::optional<std::string>("commit message"));
  IndexMeta tracked = parsed->track(inventory);
  // 10 documents less 3 deleted leaves 7.
  EXPECT_EQ(tracked.segments[0].num_docs(), 7u);
  // The segment built for meta and the one made by track have the same id but count as two live
  // entries, since both objects are still held.
  EXPECT_EQ(inventory.num_live(), 2u);
}

// meta.json is formatted without building a JSON tree: its bytes must be the
// library's for every shape (no segment, deletes or none, sorting, payloads
// that need escaping or the library's UTF-8 handling, other schemas).
TEST(IndexMetaTest, PrettyJsonIsTheJsonLibrarysText) {
  SegmentMetaInventory inventory;
  const Schema schema = *schema_from_json_text(SCHEMA);
  const Schema other =
      *schema_from_json_text(R"([{"name":"caf\u00e9 \"q\"","type":"text","options":{"stored":false,"fast":false}},)"
                             R"({"name":"b","type":"text","options":{"stored":true,"fast":false}}])");
  const Schema empty = Schema::builder().build();
  std::vector<SegmentMeta> three;
  for (uint32_t i = 0; i < 3; ++i) {
    // The segments have max_doc 1000, 999 and 998, and only the middle one has deletes, so both
    // forms of the deletes key appear in one list.
    three.push_back(SegmentMeta::create(inventory, SegmentId::generate_random(), 1000 - i,
                                        i == 1 ? std::optional(DeleteMeta{7, 42}) : std::nullopt));
  }
  // The quote inside the field name needs escaping but is still ASCII.
  const IndexSettings sorted{IndexSortByField{"na\"me", Order::Asc}, Compressor::Lz4, 16384};
  // The order of the cases matters as well as their content. The formatter keeps the text of the
  // last schema, so the table goes from one schema to another and back to check that a kept text
  // is not used for the wrong one. The opstamp in the second case is the largest 64-bit value, and
  // the strings cover escapes, valid UTF-8 and bytes that are not UTF-8.
  const std::vector<IndexMeta> cases = {
      {IndexSettings{}, {}, schema, 0, std::nullopt},
      {IndexSettings{}, three, schema, 18446744073709551615u, std::nullopt},
      {sorted, three, schema, 5, std::string("line\nbreak \"quoted\" \\ \x01")},
      {IndexSettings{IndexSortByField{"name", Order::Desc}, Compressor::None, 1},
       {three[1]},
       other,
       9,
       std::string("")},
      {IndexSettings{}, three, empty, 3, std::string("caf\xC3\xA9")},  // UTF-8 payload
      {IndexSettings{}, {}, schema, 4, std::string("bad \xFF byte")},  // replaced by the library
      {IndexSettings{IndexSortByField{"\xE9", Order::Asc}, Compressor::Lz4, 2}, {}, other, 1, std::nullopt},
      {IndexSettings{}, {three[0]}, schema, 2, std::nullopt},  // the first schema again
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // EXPECT lets the loop go on, so one run lists every case that differs, by its index.
    EXPECT_EQ(cases[i].to_pretty_json(), cases[i].to_pretty_json_with_library()) << "case " << i;
  }
}

TEST(IndexMetaTest, ReadingIsLenientAboutOrderDefaultsAndUnknownKeys) {
  // The keys come in another order than the writer's, index_settings is missing, and the id has no
  // hyphens; it must still read as the same UUID, which prints hyphenated.
  auto parsed = parse_index_meta(
      std::string("{\"opstamp\": 5, \"extra\": {\"anything\": [1, 2]}, \"schema\": ") + SCHEMA +
      ", \"segments\": [{\"max_doc\": 2, \"segment_id\": \"00112233445566778899aabbccddeeff\", \"deletes\": null}]}");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->index_settings, IndexSettings{});
  EXPECT_EQ(parsed->segments[0].segment_id.hyphenated(), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_FALSE(parsed->payload.has_value());
}

TEST(IndexMetaTest, WrongShapesAreRejectedWithTheDecodersMessage) {
  struct Case {
    std::string text;
    const char* message;
  };
  // A valid segment, so that in the case using it only the payload is wrong.
  const char* seg = R"({"segment_id": "00112233-4455-6677-8899-aabbccddeeff", "max_doc": 1})";
  // Most messages are matched only in part, so the table gives just the piece that names the
  // problem. In the duplicate opstamp case, meta_with already writes opstamp 5 and the tail adds
  // 6. The max_doc of 4294967296 is one more than 32 bits can hold and fails the range check,
  // while -1 fails the type check before it.
  for (const Case& c : std::vector<Case>{
           {"[]", "invalid type: sequence, expected struct IndexMeta"},
           {std::string("{\"segments\": [], \"opstamp\": 1}"), "missing field `schema`"},
           {std::string("{\"schema\": ") + SCHEMA + ", \"opstamp\": 1}", "missing field `segments`"},
           {std::string("{\"segments\": [], \"schema\": ") + SCHEMA + "}", "missing field `opstamp`"},
           {meta_with("[]", ", \"opstamp\": 6"), "duplicate field `opstamp`"},
           {meta_with("[{\"max_doc\": 1, \"max_doc\": 2}]"), "duplicate field `max_doc`"},
           {meta_with("{}"), "invalid type: map, expected a sequence"},
           {meta_with("[{\"segment_id\": \"xyz\", \"max_doc\": 1}]"), "invalid segment id \"xyz\""},
           {meta_with(std::string("[") + seg + "]", ", \"payload\": 3"),
            "invalid type: integer `3`, expected a string"},
           {meta_with(R"([{"segment_id": "00112233-4455-6677-8899-aabbccddeeff", "max_doc": 4294967296}])"),
            "invalid value: integer `4294967296`, expected u32"},
           {meta_with(R"([{"segment_id": "00112233-4455-6677-8899-aabbccddeeff", "max_doc": -1}])"),
            "invalid type: integer `-1`, expected u32"},
           {meta_with("[]", ", \"index_settings\": {\"docstore_compression\": \"gzip\"}"), "unknown variant `gzip`"},
           {"{\"segments\": [], \"schema\": 1, \"opstamp\": 0}", ""},
           {"{", "parse error"},
       }) {
    auto parsed = parse_index_meta(c.text);
    // The next line reads the error, which exists only if decoding failed, so the test has to stop
    // here when a text is accepted.
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_THAT(parsed.error(), HasSubstr(c.message)) << c.text;
  }
}

}  // namespace
}  // namespace lumidex
