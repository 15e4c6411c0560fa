/*
 * Indexes small documents through the segment writer, closes the segment and checks what its files
 * hold: terms, postings, positions, field norms, stored documents and n-gram sections. Most tests
 * go through a fixture that owns a temporary index and feeds documents to one writer; tests that
 * need the writer's memory figure, its errors or its table growth drive it directly. Either way
 * the order is add, finalize, then reopen the segment with its document count. Expected values are
 * written out by hand, or come from running the format writers or a plain byte sort on the same
 * data, so a change to the on-disk result shows up here.
 */
#include "engine/indexer/segment_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/common/composite_file.h"
#include "engine/common/log.h"
#include "engine/core/segment_test_support.h"
#include "engine/fieldnorm/fieldnorm_reader.h"
#include "engine/fieldnorm/fieldnorms_serializer.h"
#include "engine/termdict/term_dictionary.h"
#include "engine/termdict/term_ngrams.h"
#include "engine/tokenizer/pre_tokenized_string.h"

namespace lumidex {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Pair;
using testing_support::SegmentFiles;

// The field is indexed with norms but not stored, so a test can see its values in postings and
// norms but not in the stored document.
TextOptions indexed(IndexRecordOption option, std::string_view tokenizer = "default") {
  return TextOptions().set_indexing_options(
      TextFieldIndexing().set_tokenizer(tokenizer).set_index_option(option).set_fieldnorms(true));
}

// The desktop program's five fields, plus fields recording less.
struct Fixture {
  // The initializer reads `schema`, which works because `index` is declared after it and members
  // are initialized in declaration order.
  Fixture() : index(Index::create_from_tempdir(schema).value()) {}

  // Writes the documents into one new segment and returns it.
  Segment write(std::vector<Document> documents) {
    // The checks here are EXPECT, not ASSERT, because gtest's ASSERT macros return without a value
    // and this method must return a Segment.
    Segment segment = index->new_segment();
    auto writer = SegmentWriter::for_segment(6'250'000, segment, schema);
    EXPECT_TRUE(writer.has_value());
    // Opstamps run 10, 11, 12 and so on, apart from the document ids, which start at 0. Only their
    // number is checked after `finalize`, not their values.
    Opstamp opstamp = 10;
    for (Document& document : documents) {
      auto added = writer->add_document({opstamp++, std::move(document)});
      EXPECT_TRUE(added.has_value()) << added.error().display();
    }
    // Read before `finalize`, which consumes the writer.
    uint32_t max_doc = writer->max_doc();
    auto opstamps = std::move(*writer).finalize();
    EXPECT_TRUE(opstamps.has_value()) << opstamps.error().display();
    EXPECT_EQ(opstamps->size(), max_doc);
    // The handle made above does not know how many documents were written. Readers need the count,
    // so it is attached here, after the files are closed.
    return segment.with_max_doc(max_doc);
  }

  // The order of these members matters: the fields are added while the builder is alive, `schema`
  // then moves the builder away, and `index` is made from `schema`. A new field must be declared
  // above `schema`. Several tests go over the whole schema, so a new field also reaches their
  // expectations.
  SchemaBuilder builder;
  Field name = builder.add_text_field("name", TEXT | STORED);
  Field size = builder.add_text_field("size", TEXT | STORED);
  Field bucket = builder.add_text_field("bucket", TEXT | STORED);
  Field mod_time = builder.add_text_field("mod_time", TEXT | STORED);
  Field type = builder.add_text_field("type", TEXT | STORED);
  Field freqs = builder.add_text_field("freqs", indexed(IndexRecordOption::WithFreqs));
  Field basic = builder.add_text_field("basic", indexed(IndexRecordOption::Basic));
  Field raw = builder.add_text_field("raw", indexed(IndexRecordOption::WithFreqsAndPositions, "raw"));
  Field stored_only = builder.add_text_field("etag", STORED);
  Schema schema = std::move(builder).build();
  std::optional<Index> index;
};

// Builds a value from tokens with hand-picked positions, which may leave gaps, go backwards or be
// too large; nothing is checked here. The text is each token followed by a space, so {"hello", 0}
// has the text "hello ", and that trailing space shows up in the stored document.
Value pre_tokenized(std::vector<std::pair<std::string, size_t>> tokens) {
  PreTokenizedString value;
  for (auto& [text, position] : tokens) {
    Token token;
    token.text = text;
    token.position = position;
    value.text += text + " ";
    value.tokens.push_back(token);
  }
  return Value::pre_tok_str(std::move(value));
}

TEST(SegmentWriter, TableSizeFollowsTheBudget) {
  struct Case {
    size_t budget;
    size_t table_size;
  };
  // For 6,250,000 bytes a third is 2,083,333: 65,536 slots of 16 bytes take 1,048,576 and fit,
  // while 131,072 slots take 2,097,152 and do not. The last row shows the cap of 2^19 slots,
  // whatever the budget.
  for (Case c : std::vector<Case>{{49'155, 1024},
                                  {6'250'000, 65'536},
                                  {12'500'000, 131'072},
                                  {25'000'000, 262'144},
                                  {50'000'000, 524'288},
                                  {4'000'000'000, 524'288}}) {
    EXPECT_EQ(SegmentWriter::initial_table_size(c.budget), c.table_size) << c.budget;
  }
  // The smallest table takes 1,024 x 16 = 16,384 bytes and must be strictly below a third of the
  // budget. 49,155 / 3 is 16,385, which is enough; 49,154 / 3 rounds down to 16,384, which is not.
  auto too_small = SegmentWriter::initial_table_size(49'154);
  ASSERT_FALSE(too_small.has_value());
  EXPECT_EQ(too_small.error().display(),
            "An invalid argument was passed: 'per thread memory budget (=49154) is too small. Raise the memory "
            "budget or lower the number of threads.'");
}

TEST(SegmentWriter, TooSmallBudgetOpensNoFile) {
  Fixture f;
  Segment segment = f.index->new_segment();
  // The budget must be checked before the serializer is opened. The other order would leave a
  // store file behind for a segment that never gets a writer.
  ASSERT_FALSE(SegmentWriter::for_segment(49'154, segment, f.schema).has_value());
  EXPECT_FALSE(f.index->directory().exists(segment.relative_path(SegmentFileKind::Store)).value());
}

// The term table starts at FIRST_TABLE_SIZE slots whatever the budget, and
// doubles once it is a third full: every term must survive the moves.
TEST(SegmentWriter, TermTableStartsSmallAndKeepsEveryTermAsItGrows) {
  Fixture f;
  Segment segment = f.index->new_segment();
  auto writer = SegmentWriter::for_segment(25'000'000, segment, f.schema);
  ASSERT_TRUE(writer.has_value());
  const size_t small = writer->mem_usage();
  // Table slots of the first size, one page in the list arena and the field
  // norms' and store's first buffers: far below a table sized for the budget.
  EXPECT_LT(small, 262'144u * 16);

  // At a third full, 1,024 slots are outgrown near 341 terms and 2,048 slots near 683, so 3,072
  // terms move the table's entries several times.
  constexpr size_t NUM_TERMS = 3 * SegmentWriter::FIRST_TABLE_SIZE;  // past two doublings
  std::vector<std::string> expected;
  for (size_t doc = 0; doc < 3; ++doc) {
    std::string text;
    // Document `doc` takes every third number, starting at its own id, so each document brings
    // 1,024 new terms and term i sits at position i / 3 of document i % 3. The last term, 3071, is
    // thus in document 2 at position 1023.
    for (size_t i = doc; i < NUM_TERMS; i += 3) text += fmt::format("t{:05} ", i);
    Document document;
    document.add_text(f.name, text);
    ASSERT_TRUE(writer->add_document({doc, std::move(document)}).has_value());
  }
  // The numbers are padded to five digits, so counting order is also byte order, the order in
  // which the dictionary gives its terms.
  for (size_t i = 0; i < NUM_TERMS; ++i) expected.push_back(fmt::format("t{:05}", i));
  EXPECT_GT(writer->mem_usage(), small);
  ASSERT_TRUE(std::move(*writer).finalize().has_value());

  SegmentFiles files(segment.with_max_doc(3));
  EXPECT_EQ(files.terms(f.name), expected);
  EXPECT_THAT(files.postings(f.name, "t00000"), ElementsAre(Pair(0, Pair(1, ElementsAre(0)))));
  EXPECT_THAT(files.postings(f.name, fmt::format("t{:05}", NUM_TERMS - 1)),
              ElementsAre(Pair(2, Pair(1, ElementsAre((NUM_TERMS - 1) / 3)))));
}

// A term already in the table is looked up a little ahead of its turn and
// then updated where it was found: that must hold while new terms between
// the look-up and its turn make the table grow, and when the same term comes
// again before its earlier occurrence was recorded.
TEST(SegmentWriter, TermsLookedUpAheadStayRightWhileTheTableGrowsWithinADocument) {
  Fixture f;
  Segment segment = f.index->new_segment();
  auto writer = SegmentWriter::for_segment(25'000'000, segment, f.schema);
  ASSERT_TRUE(writer.has_value());
  // This document puts x and y into the table, so that in the next one they are found by the
  // look-up from their first occurrence on.
  Document first;
  first.add_text(f.name, "x y");
  ASSERT_TRUE(writer->add_document({0, std::move(first)}).has_value());
  // These 2,048 new terms all come in one document, so the table grows while that document's own
  // terms are being recorded, not between two documents.
  constexpr size_t NUM_NEW = 2 * SegmentWriter::FIRST_TABLE_SIZE;  // past two doublings
  std::string text;
  std::vector<uint32_t> x_positions;
  std::vector<uint32_t> y_positions;
  uint32_t position = 0;
  for (size_t i = 0; i < NUM_NEW; ++i) {
    // Each round gives four tokens: x at `position`, y one later, x two later and a new term three
    // later. Two x's stand only two tokens apart, so the second can be looked up before the first
    // is recorded, and the new term that ends each round can make the table grow between a look-up
    // and its use.
    text += "x y x ";
    x_positions.push_back(position);
    y_positions.push_back(position + 1);
    x_positions.push_back(position + 2);
    text += fmt::format("n{:05} ", i);
    position += 4;
  }
  Document second;
  second.add_text(f.name, text);
  ASSERT_TRUE(writer->add_document({1, std::move(second)}).has_value());
  ASSERT_TRUE(std::move(*writer).finalize().has_value());

  SegmentFiles files(segment.with_max_doc(2));
  // The two extra terms are x and y. A stale look-up that made a second entry for one of them
  // would change this count.
  EXPECT_EQ(files.terms(f.name).size(), NUM_NEW + 2);
  EXPECT_THAT(
      files.postings(f.name, "x"),
      ElementsAre(Pair(0, Pair(1, ElementsAre(0))), Pair(1, Pair(x_positions.size(), ElementsAreArray(x_positions)))));
  EXPECT_THAT(
      files.postings(f.name, "y"),
      ElementsAre(Pair(0, Pair(1, ElementsAre(1))), Pair(1, Pair(y_positions.size(), ElementsAreArray(y_positions)))));
  // After the loop `position` is 4 x 2,048 = 8,192, and the last token of the last round is at
  // 8,191.
  EXPECT_THAT(files.postings(f.name, fmt::format("n{:05}", NUM_NEW - 1)),
              ElementsAre(Pair(1, Pair(1, ElementsAre(position - 1)))));
}

// The terms of a table built from `keys` come out of sorted_terms in plain
// byte order, each once.
void expect_sorted_in_byte_order(const std::vector<std::string>& keys) {
  // The map starts small on purpose, so larger key sets also pass through its growth before they
  // are sorted.
  TermHashMap map(16);
  for (const std::string& key : keys) {
    // The stored value is a dummy, as only the keys matter. A repeated key updates its entry
    // instead of adding one, which is why the expected list drops duplicates.
    map.mutate_or_create<uint32_t>(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()),
                                   [](const uint32_t*) { return 0u; });
  }
  std::vector<std::string> want(keys);
  std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
    // Bytes are compared as unsigned, so 0xFF sorts after 0x7F even where plain char is signed.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<uint8_t>(x) < static_cast<uint8_t>(y);
    });
  });
  // `std::unique` removes only neighbours that are equal, so it has to follow the sort.
  want.erase(std::unique(want.begin(), want.end()), want.end());
  std::vector<std::string> got;
  for (const TermToSerialize& term : sorted_terms(map)) got.emplace_back(term.term.begin(), term.term.end());
  EXPECT_EQ(got, want);
}

// The sort compares the first sixteen bytes as two numbers before the whole
// terms: terms that differ only past those bytes, only in length, in a zero
// byte against the end of a shorter term, or in bytes above 0x7F must still
// come out in plain byte order.
TEST(SegmentWriter, SortedTermsFollowByteOrderAcrossTheComparedPrefix) {
  // The keys have a four-byte header, a type byte and the value, so the first sixteen bytes cover
  // eleven bytes of value. "sabcdefghijk" fills them exactly, and the keys ending in l and m
  // differ just past them. "sa", "sa\x00" and "sa\x00\x00" would look the same if padded with
  // zeros, so their length has to decide. The lengths are given explicitly because a zero byte
  // would otherwise end the string.
  std::vector<std::string> keys = {
      std::string("\x00\x00\x00\x01s", 5),
      std::string("\x00\x00\x00\x01sa", 6),
      std::string("\x00\x00\x00\x01sa\x00", 7),
      std::string("\x00\x00\x00\x01sa\x00\x00", 8),
      std::string("\x00\x00\x00\x01sa\x01", 7),
      std::string("\x00\x00\x00\x01s\xff", 6),
      std::string("\x00\x00\x00\x01s\x7f\x80", 7),
      std::string("\x00\x00\x00\x01sabcdefghij", 15),
      std::string("\x00\x00\x00\x01sabcdefghijk", 16),
      std::string("\x00\x00\x00\x01sabcdefghijk\x00", 17),
      std::string("\x00\x00\x00\x01sabcdefghijkl", 17),
      std::string("\x00\x00\x00\x01sabcdefghijkm", 17),
      std::string("\x00\x00\x00\x01sabcdefghijklmnop", 21),
      std::string("\x00\x00\x00\x01sabcdefghijklmnoq", 21),
      std::string("\x00\x00\x00\x01sabc", 8),
      std::string("\x00\x00\x00\x01sabb\xff\xff\xff\xff\xff", 13),
      std::string("\x00\x00\x01\x00s", 5),
      std::string("\x00\x00\x00\x02s\x00", 6),
      std::string("\xff\x00\x00\x00s", 5),
  };
  // And a few hundred more sharing long prefixes, as ids and dates do.
  std::mt19937 rng(3);
  // The keys share twelve bytes and get 0 to 11 more, so they end on both sides of the sixteenth
  // byte. Short ones repeat, which also tests duplicates. The seed is fixed and mt19937 gives the
  // same numbers on every platform, so a failure can be repeated.
  for (int i = 0; i < 400; ++i) {
    std::string key("\x00\x00\x00\x03s2024-0", 12);
    const int extra = static_cast<int>(rng() % 12);
    constexpr char ALPHABET[] = {'0', '\x00', '\xff', '9', '-'};
    for (int j = 0; j < extra; ++j) key += ALPHABET[rng() % 5];
    keys.push_back(key);
  }
  expect_sorted_in_byte_order(keys);
}

TEST(SegmentWriter, SortedTermsOfALargeTableFollowByteOrder) {
  // Enough terms for the split by first bytes, over several headers (fields
  // and a type byte other than text), with values that share long prefixes,
  // hold zero and 0xFF bytes, or are empty; then the same with more distinct
  // headers than are ranked.
  std::mt19937 rng(5);
  constexpr char ALPHABET[] = {'0', '1', '\x00', '\xff', 'a', '-'};
  auto random_keys = [&](size_t count, uint32_t num_fields) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < count; ++i) {
      // The multiplication copies the number into all four header bytes: 2 becomes 02 02 02 02.
      // With 255 fields the largest is 254, or FE FE FE FE, so nothing overflows.
      const uint32_t field = static_cast<uint32_t>(rng() % num_fields) * 0x01010101u;
      std::string key(4, '\0');
      for (int b = 0; b < 4; ++b) key[b] = static_cast<char>(field >> (24 - 8 * b));
      // About a quarter of the keys get another type byte, which doubles the possible five-byte
      // headers: up to 10 with 5 fields and up to 510 with 255.
      key += rng() % 4 == 0 ? 'u' : 's';
      // Header, type byte and this text make 19 bytes, so under one header half of the keys agree
      // on all of the first sixteen and must be told apart by the rest.
      if (rng() % 2 == 0) key += "part-2024-0000";
      // When the shared text is left out and `extra` is 0, the value is empty and the key is only
      // its header and type byte.
      const int extra = static_cast<int>(rng() % 20);
      for (int j = 0; j < extra; ++j) key += ALPHABET[rng() % 6];
      keys.push_back(key);
    }
    return keys;
  };
  expect_sorted_in_byte_order(random_keys(6000, 5));
  expect_sorted_in_byte_order(random_keys(6000, 255));
}

// The n-gram file gathered while the dictionaries are written is the one
// built by reading the finished dictionaries back, section by section, with
// n-grams for some fields only (and one of those without any term).
TEST(SegmentWriter, GatheredTermNgramsEqualThoseReadBackFromTheDictionaries) {
  Fixture f;
  // Both settings are made before `write`, since the n-gram file is produced there. `basic` is
  // chosen but gets no value below, while `bucket` gets terms but is not chosen: the two ways a
  // field can end up without a section.
  f.index->set_term_ngram_fields(std::vector<Field>{f.name, f.type, f.raw, f.basic});
  f.index->set_term_facts(false);  // the sections read back know no facts
  std::vector<Document> documents;
  // The names cover terms of one and two characters, words that differ in their last letter, and a
  // run of one repeated character. The "raw" field keeps each path as one long term, while "name"
  // is split into words.
  const char* names[] = {"logs/2024/03/part-00012.gz",
                         "assets/6a/66/6a6611d77f99.zip",
                         "logs/2024/04/part-00013.gz",
                         "x",
                         "ab",
                         "abc/abd/abe/zzzz-zzzz",
                         "warehouse/year=2021/month=10/part-1b5cc0eb.parquet"};
  for (const char* name : names) {
    Document document;
    document.add_text(f.name, name);
    // `substr` stops at the end of the string, so "x" and "ab" are used whole.
    document.add_text(f.type, std::string(name).substr(0, 3));
    document.add_text(f.raw, name);
    document.add_text(f.bucket, "bucket-eu");
    documents.push_back(std::move(document));
  }
  Segment segment = f.write(std::move(documents));
  CompositeFile terms = CompositeFile::open(segment.open_read(SegmentFileKind::Terms).value()).value();
  CompositeFile ngrams = CompositeFile::open(segment.open_read(SegmentFileKind::TermNgrams).value()).value();
  size_t compared = 0;
  for (auto [field, entry] : f.schema.fields()) {
    SCOPED_TRACE(entry.name());
    std::optional<FileSlice> terms_section = terms.open_read(field);
    std::optional<FileSlice> ngrams_section = ngrams.open_read(field);
    // A section must be missing both for a field without terms and for one that was not chosen. An
    // empty section in its place would fail here.
    if (!terms_section || !f.index->has_term_ngrams(field)) {
      EXPECT_FALSE(ngrams_section.has_value());
      continue;
    }
    ASSERT_TRUE(ngrams_section.has_value());
    TermDictionary dictionary = TermDictionary::open(*terms_section).value();
    // The expected bytes come from a fresh writer fed with the finished dictionary's keys in
    // dictionary order, the same order in which the segment writer meets them.
    TermNgramsWriter writer;
    TermStreamer stream = dictionary.stream();
    while (stream.advance()) writer.add_term(stream.key());
    std::optional<std::vector<uint8_t>> want = std::move(writer).serialize();
    ASSERT_TRUE(want.has_value());
    OwnedBytes got = ngrams_section->read_bytes().value();
    EXPECT_EQ(std::vector<uint8_t>(got.as_slice().begin(), got.as_slice().end()), *want);
    ++compared;
  }
  // `name`, `type` and `raw` have both terms and n-grams. Without this count the loop could skip
  // every field and still pass.
  EXPECT_EQ(compared, 3u);
}

TEST(SegmentWriter, FiveOneWordFieldsGiveOneTermEachAtPositionZero) {
  Fixture f;
  Document doc;
  doc.add_text(f.name, "Report");
  doc.add_text(f.size, "1024");
  doc.add_text(f.bucket, "acme");
  doc.add_text(f.mod_time, "2024");
  doc.add_text(f.type, "pdf");
  // The braces copy `doc`, which is needed again at the end to compare with the stored document.
  SegmentFiles files(f.write({doc}));
  for (auto [field, term] : std::vector<std::pair<Field, std::string>>{
           {f.name, "report"}, {f.size, "1024"}, {f.bucket, "acme"}, {f.mod_time, "2024"}, {f.type, "pdf"}}) {
    // "Report" is indexed as "report", while the stored document, checked below, keeps the capital
    // letter.
    EXPECT_THAT(files.terms(field), ElementsAre(term));
    EXPECT_THAT(files.postings(field, term), ElementsAre(Pair(0, Pair(1, ElementsAre(0)))));
    EXPECT_THAT(files.fieldnorm_ids(field), ElementsAre(1));
  }
  EXPECT_EQ(files.stored(0), doc);
}

TEST(SegmentWriter, PositionsWithinAndAcrossValues) {
  Fixture f;
  Document doc0;
  doc0.add_text(f.name, "b a b");
  doc0.add_text(f.bucket, "x y");
  // A second value does not go on directly after the first. "x y" ends at position 1 and z gets 3,
  // not 2, so y and z do not count as neighbours.
  doc0.add_text(f.bucket, "z");
  SegmentFiles files(f.write({doc0}));
  EXPECT_THAT(files.postings(f.name, "a"), ElementsAre(Pair(0, Pair(1, ElementsAre(1)))));
  EXPECT_THAT(files.postings(f.name, "b"), ElementsAre(Pair(0, Pair(2, ElementsAre(0, 2)))));
  EXPECT_THAT(files.fieldnorm_ids(f.name), ElementsAre(3));
  EXPECT_THAT(files.postings(f.bucket, "x"), ElementsAre(Pair(0, Pair(1, ElementsAre(0)))));
  EXPECT_THAT(files.postings(f.bucket, "y"), ElementsAre(Pair(0, Pair(1, ElementsAre(1)))));
  EXPECT_THAT(files.postings(f.bucket, "z"), ElementsAre(Pair(0, Pair(1, ElementsAre(3)))));
}

TEST(SegmentWriter, RecordersReplayEveryDocumentIncludingTheLastOne) {
  Fixture f;
  std::vector<Document> docs(3);
  // Document 1 has neither t nor w, so their lists must step from document 0 to 2. Document 2 is
  // the segment's last, so its entries must come out although no later document follows them.
  docs[0].add_field_value(f.name, pre_tokenized({{"t", 4}}));
  docs[2].add_field_value(f.name, pre_tokenized({{"t", 1}, {"t", 7}}));
  docs[0].add_text(f.freqs, "w w");
  docs[2].add_text(f.freqs, "w w w");
  docs[1].add_text(f.basic, "k k");
  docs[2].add_text(f.basic, "k");
  SegmentFiles files(f.write(std::move(docs)));
  EXPECT_THAT(files.postings(f.name, "t"),
              ElementsAre(Pair(0, Pair(1, ElementsAre(4))), Pair(2, Pair(2, ElementsAre(1, 7)))));
  EXPECT_THAT(files.postings(f.freqs, "w"), ElementsAre(Pair(0, Pair(2, IsEmpty())), Pair(2, Pair(3, IsEmpty()))));
  // This field records no frequencies, so only the document ids are checked, although document 1
  // holds k twice.
  auto basic = files.postings(f.basic, "k");
  ASSERT_EQ(basic.size(), 2u);
  EXPECT_TRUE(basic.contains(1) && basic.contains(2));
}

// One document's terms are recorded field run by field run, each field with
// its own recorder: what one field's writer looks at ahead of time must never
// be another field's term, even when that term was the last one made.
TEST(SegmentWriter, AdjacentFieldsOfDifferentRecordersInOneDocument) {
  Fixture f;
  std::vector<Document> docs(3);
  for (Document& doc : docs) {
    // These three fields follow one another in the schema and record different things: positions,
    // frequencies and document ids alone. An entry of one read as an entry of the next would
    // therefore be misread.
    doc.add_text(f.type, "a b a");
    doc.add_text(f.freqs, "w w w");
    doc.add_text(f.basic, "k");
  }
  // k2 is new in the last document and follows an older term of the same field, so a new and a
  // known term meet in one run.
  docs[2].add_text(f.basic, "k2");
  SegmentFiles files(f.write(std::move(docs)));
  for (DocId doc = 0; doc < 3; ++doc) {
    EXPECT_THAT(files.postings(f.type, "a").at(doc), Pair(2, ElementsAre(0, 2)));
    EXPECT_THAT(files.postings(f.freqs, "w").at(doc), Pair(3, IsEmpty()));
    EXPECT_TRUE(files.postings(f.basic, "k").contains(doc));
  }
  EXPECT_EQ(files.postings(f.basic, "k2").size(), 1u);
}

TEST(SegmentWriter, FieldWithoutTokensHasNormsButNoTermSection) {
  Fixture f;
  std::vector<Document> docs(2);
  docs[0].add_text(f.name, "report");
  // Punctuation alone and the empty string both give no token. The field still gets a norm of 0
  // for each document, but its term, postings and position sections must be absent, not merely
  // empty.
  docs[0].add_text(f.bucket, "...");
  docs[1].add_text(f.bucket, "");
  SegmentFiles files(f.write(std::move(docs)));
  EXPECT_FALSE(files.section(SegmentFileKind::Terms, f.bucket).has_value());
  EXPECT_FALSE(files.section(SegmentFileKind::Postings, f.bucket).has_value());
  EXPECT_FALSE(files.section(SegmentFileKind::Positions, f.bucket).has_value());
  EXPECT_THAT(files.fieldnorm_ids(f.bucket), ElementsAre(0, 0));
  // Document 1 has no `name` at all and still takes a norm slot. Norms are looked up by document
  // id, so a skipped document would shift those after it.
  EXPECT_THAT(files.fieldnorm_ids(f.name), ElementsAre(1, 0));
}

// Regression: a value without tokens used to restart the next value's
// positions at 1, so a term seen before it got a decreasing position.
TEST(SegmentWriter, PositionsNeverDecreaseAfterAValueWithoutTokens) {
  Fixture f;
  Document doc;
  // The first value ends at position 3, so the next starts at 5. "!!!" has no token and moves the
  // start on by one, which puts the last a at 6.
  doc.add_text(f.name, "a b c a");
  doc.add_text(f.name, "!!!");
  doc.add_text(f.name, "a");
  // The second q asks for position 2 after 5. It is recorded at 5 again, since the positions of a
  // term within a document are stored as differences and must not go down.
  doc.add_field_value(f.bucket, pre_tokenized({{"q", 5}, {"q", 2}}));
  SegmentFiles files(f.write({doc}));
  EXPECT_THAT(files.postings(f.name, "a"), ElementsAre(Pair(0, Pair(3, ElementsAre(0, 3, 6)))));
  EXPECT_THAT(files.postings(f.bucket, "q"), ElementsAre(Pair(0, Pair(2, ElementsAre(5, 5)))));
}

// Regression: a pre-tokenized position of 2^32 - 1 was recorded as 0, the
// marker that ends a document's positions, and larger ones were cut to 32
// bits, so the postings were corrupt. The writer's entry check agrees, except
// that it counts analyzed text as holding no token.
TEST(SegmentWriter, PositionsThatCannotBeStoredAreRefused) {
  constexpr size_t LAST = MAX_POSITION;
  static_assert(LAST == 4'294'967'294);
  // `indexed` says whether the writer takes the document, and `entry_check_refuses` whether the
  // earlier check on the document alone turns it down. In the last case neither holds: the check
  // does not analyze the text, so only the writer finds that its token lands past the end.
  struct Case {
    std::string what;
    std::vector<Value> values;  // of the field "name", in order
    bool indexed;
    bool entry_check_refuses;
  };
  const Case cases[] = {
      {"the last position", {pre_tokenized({{"t", LAST}})}, true, false},
      {"one past it, which wrapped to the end marker", {pre_tokenized({{"t", LAST + 1}})}, false, true},
      {"2^32, which was cut to 0", {pre_tokenized({{"t", size_t{1} << 32}})}, false, true},
      {"the largest size", {pre_tokenized({{"t", SIZE_MAX}})}, false, true},
      {"two values adding up past it",
       {pre_tokenized({{"t", 3'000'000'000}}), pre_tokenized({{"t", 2'000'000'000}})},
       false,
       true},
      {"a value ending at the last position, then one without tokens",
       {pre_tokenized({{"t", LAST - 1}}), pre_tokenized({})},
       true,
       false},
      {"a value ending at the last position, then a token",
       {pre_tokenized({{"t", LAST - 1}}), pre_tokenized({{"u", 0}})},
       false,
       true},
      {"text after the last position", {pre_tokenized({{"t", LAST}}), Value::str("after")}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    Document doc;
    // Each value starts two past the last token of the one before. After a token at LAST - 1 the
    // next value starts at LAST + 1, which does no harm while it holds no token but leaves no room
    // for even one at position 0.
    for (const Value& value : c.values) doc.add_field_value(f.name, value);
    EXPECT_EQ(check_pre_tokenized_positions(f.schema, doc).has_value(), !c.entry_check_refuses);
    auto writer = SegmentWriter::for_segment(6'250'000, f.index->new_segment(), f.schema);
    ASSERT_TRUE(writer.has_value());
    // `doc` is copied here because an accepted document is written a second time below.
    auto added = writer->add_document({0, doc});
    if (!c.indexed) {
      ASSERT_FALSE(added.has_value());
      EXPECT_EQ(added.error().kind(), LumidexError::Kind::InvalidArgument);
      // After an error the writer may hold part of the document, so it is dropped here without
      // `finalize`.
      continue;
    }
    ASSERT_TRUE(added.has_value()) << added.error().display();
    // The first writer only showed that the document is accepted. The fixture writes it again into
    // a new segment, which is closed and can be read.
    SegmentFiles files(f.write({doc}));
    // Among the accepted cases, the single value has its token at LAST and the pair has it at LAST
    // - 1.
    const uint32_t position = c.values.size() == 1 ? LAST : LAST - 1;
    EXPECT_THAT(files.postings(f.name, "t"), ElementsAre(Pair(0, Pair(1, ElementsAre(position)))));
  }
  Fixture f;
  Document doc;
  doc.add_field_value(f.name, pre_tokenized({{"t", LAST + 1}}));
  EXPECT_EQ(check_pre_tokenized_positions(f.schema, doc).error().display(),
            "An invalid argument was passed: 'A token at position 4294967295 of a value whose first position is 0 "
            "cannot be indexed: positions end at 4294967294.'");
}

TEST(SegmentWriter, TokenLongerThanMaxTokenLenIsDroppedWithAWarning) {
  Fixture f;
  std::vector<std::string> warnings;
  log::configure("warning");
  // The sink holds a reference to the local `warnings`, so it has to be removed before this test
  // ends.
  log::set_sink([&](log::Level level, std::string_view target, std::string_view message) {
    if (level == log::Level::Warning) warnings.push_back(std::string(target) + ": " + std::string(message));
  });
  std::vector<Document> docs(2);
  // The "raw" tokenizer gives the whole text as one token, so these two values are one byte over
  // the limit and exactly at it. The dropped token does not count towards the norm, which is why
  // document 0 has 0.
  docs[0].add_text(f.raw, std::string(MAX_TOKEN_LEN + 1, 'x'));
  docs[1].add_text(f.raw, std::string(MAX_TOKEN_LEN, 'y'));
  SegmentFiles files(f.write(std::move(docs)));
  log::set_sink(nullptr);
  log::configure("");
  EXPECT_THAT(files.terms(f.raw), ElementsAre(std::string(MAX_TOKEN_LEN, 'y')));
  EXPECT_THAT(files.fieldnorm_ids(f.raw), ElementsAre(0, 1));
  EXPECT_THAT(warnings, ElementsAre("lumidex::postings::postings_writer: A token exceeding MAX_TOKEN_LEN "
                                    "(65531>65530) was dropped. Search for MAX_TOKEN_LEN in the documentation for "
                                    "more information."));
}

TEST(SegmentWriter, StoresOnlyStoredFieldsWithPreTokenizedTextAsText) {
  Fixture f;
  Document doc;
  // This value goes to a field that is indexed but not stored, so it must be missing from the
  // stored document. The others keep the order in which they were added, with the two `etag`
  // values still on either side of `name`.
  doc.add_text(f.freqs, "not stored");
  doc.add_text(f.stored_only, "etag-1");
  doc.add_field_value(f.name, pre_tokenized({{"hello", 0}}));
  doc.add_text(f.stored_only, "etag-2");
  SegmentFiles files(f.write({doc}));
  Document expected;
  expected.add_text(f.stored_only, "etag-1");
  expected.add_text(f.name, "hello ");
  expected.add_text(f.stored_only, "etag-2");
  EXPECT_EQ(files.stored(0), expected);
  EXPECT_THAT(files.terms(f.stored_only), IsEmpty());
}

// The files of a one-document segment are exactly what the format writers
// produce for the same postings and norms.
TEST(SegmentWriter, OneDocumentSegmentMatchesTheFormatWritersByteForByte) {
  Fixture f;
  Document doc;
  doc.add_text(f.name, "b a b");
  doc.add_text(f.freqs, "w");
  SegmentFiles files(f.write({doc}));

  auto norms = std::make_shared<std::vector<uint8_t>>();
  FieldNormsSerializer norms_serializer = FieldNormsSerializer::from_write(std::make_unique<VecWriter>(norms));
  // Every indexed field with norms gets an entry, also those the document does not use, with id 0.
  // "b a b" has three tokens and "w" has one, hence 3 and 1.
  for (auto [field, entry] : f.schema.fields()) {
    if (!entry.is_indexed() || !entry.has_fieldnorms()) continue;
    uint8_t id = field == f.name ? 3 : field == f.freqs ? 1 : 0;
    ASSERT_TRUE(norms_serializer.serialize_field(field, std::vector<uint8_t>{id}).has_value());
  }
  ASSERT_TRUE(norms_serializer.close().has_value());
  EXPECT_EQ(files.body(SegmentFileKind::FieldNorms), *norms);

  auto terms = std::make_shared<std::vector<uint8_t>>();
  auto postings = std::make_shared<std::vector<uint8_t>>();
  auto positions = std::make_shared<std::vector<uint8_t>>();
  // The shared vectors outlive the serializer, so their bytes can be compared once it is closed.
  InvertedIndexSerializer serializer(f.schema, std::make_unique<VecWriter>(terms),
                                     std::make_unique<VecWriter>(postings), std::make_unique<VecWriter>(positions));
  auto norm_reader = [&](Field field) {
    return FieldNormReader::from_bytes(OwnedBytes(std::vector<uint8_t>{static_cast<uint8_t>(field == f.name ? 3 : 1)}));
  };
  auto bytes = [](std::string_view text) {
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  // Each term of document 0 with its frequency and position deltas.
  using TermOfDoc0 = std::tuple<std::string_view, uint32_t, std::vector<uint32_t>>;
  // Each term and then the field itself must be closed before the next one starts, and terms must
  // come in byte order. The document frequency, 1 here, is given before any document is written.
  auto write_field = [&](Field field, uint64_t total_tokens, const std::vector<TermOfDoc0>& terms) {
    FieldSerializer out = serializer.new_field(field, total_tokens, norm_reader(field)).value();
    for (const auto& [term, term_freq, deltas] : terms) {
      ASSERT_TRUE(out.new_term(bytes(term), 1).has_value());
      out.write_doc(0, term_freq, deltas);
      ASSERT_TRUE(out.close_term().has_value());
    }
    ASSERT_TRUE(out.close().has_value());
  };
  // Positions are given as differences, the first counted from 0: a at position 1 gives {1}, and b
  // at 0 and 2 gives {0, 2}. The field `freqs` keeps no positions, so its list is empty. Fields
  // without terms are left out, as the segment has no sections for them.
  write_field(f.name, 3, {{"a", 1, {1}}, {"b", 2, {0, 2}}});
  write_field(f.freqs, 1, {{"w", 1, {}}});
  ASSERT_TRUE(serializer.close().has_value());
  EXPECT_EQ(files.body(SegmentFileKind::Terms), *terms);
  EXPECT_EQ(files.body(SegmentFileKind::Postings), *postings);
  EXPECT_EQ(files.body(SegmentFileKind::Positions), *positions);
  // A text-only schema has no fast field: an empty composite file.
  auto fast = std::make_shared<std::vector<uint8_t>>();
  ASSERT_TRUE(CompositeWrite(std::make_unique<VecWriter>(fast)).close().has_value());
  EXPECT_EQ(files.body(SegmentFileKind::FastFields), *fast);
}

// A term in a full block of documents gets the block's best score, which
// depends on every document's norm: the postings must be those the format
// writers produce with the norms the segment stored.
TEST(SegmentWriter, FullBlockScoresUseTheStoredNorms) {
  Fixture f;
  constexpr uint32_t NUM_DOCS = 150;  // one full block of postings and a tail
  std::vector<Document> docs;
  uint64_t total_tokens = 0;
  for (uint32_t i = 0; i < NUM_DOCS; ++i) {
    Document doc;
    std::string text = "w";
    // Document i holds w once and x i % 7 times, so lengths go from 1 to 7 and the norms vary
    // within the block. The total is 150 + 444 = 594 tokens.
    for (uint32_t k = 0; k < i % 7; ++k) text += " x";
    total_tokens += 1 + i % 7;
    doc.add_text(f.freqs, text);
    docs.push_back(std::move(doc));
  }
  Segment segment = f.write(std::move(docs));
  SegmentFiles files(segment);
  // The norms are read back from the segment, not worked out again, so the expected scores rest on
  // the values a search would read.
  FieldNormReaders stored_norms =
      FieldNormReaders::open(segment.open_read(SegmentFileKind::FieldNorms).value()).value();

  auto terms = std::make_shared<std::vector<uint8_t>>();
  auto postings = std::make_shared<std::vector<uint8_t>>();
  auto positions = std::make_shared<std::vector<uint8_t>>();
  InvertedIndexSerializer serializer(f.schema, std::make_unique<VecWriter>(terms),
                                     std::make_unique<VecWriter>(postings), std::make_unique<VecWriter>(positions));
  FieldSerializer out =
      serializer.new_field(f.freqs, total_tokens, stored_norms.field_reader(f.freqs, NUM_DOCS).value()).value();
  const std::string_view w = "w", x = "x";
  ASSERT_TRUE(out.new_term(std::span(reinterpret_cast<const uint8_t*>(w.data()), 1), NUM_DOCS).has_value());
  for (uint32_t i = 0; i < NUM_DOCS; ++i) out.write_doc(i, 1, {});
  ASSERT_TRUE(out.close_term().has_value());
  // Documents 0, 7, 14 up to 147 have no x. They are 22, which leaves a document frequency of 128;
  // it must match the number of documents written in the loop below.
  ASSERT_TRUE(out.new_term(std::span(reinterpret_cast<const uint8_t*>(x.data()), 1), NUM_DOCS - 22).has_value());
  for (uint32_t i = 0; i < NUM_DOCS; ++i) {
    if (i % 7 != 0) out.write_doc(i, i % 7, {});
  }
  ASSERT_TRUE(out.close_term().has_value());
  ASSERT_TRUE(out.close().has_value());
  ASSERT_TRUE(serializer.close().has_value());
  EXPECT_EQ(files.body(SegmentFileKind::Terms), *terms);
  EXPECT_EQ(files.body(SegmentFileKind::Postings), *postings);
}

TEST(SegmentWriter, WrongValueTypeForANonTextFieldIsASchemaError) {
  auto builder = Schema::builder();
  builder.add_field(FieldEntry("count", FieldType::u64(NumericOptions{.indexed = true})));
  Schema schema = std::move(builder).build();
  Index index = Index::create_from_tempdir(schema).value();
  auto writer = SegmentWriter::for_segment(6'250'000, index.new_segment(), schema);
  ASSERT_TRUE(writer.has_value());
  Document doc;
  // The value can be added to the document without a complaint, because a Document does not know
  // the schema. The mismatch comes out in `add_document`, as an error and not as a stopped
  // process.
  doc.add_text(Field::from_field_id(0), "seven");
  auto added = writer->add_document({0, std::move(doc)});
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().display(), "Schema error: 'Expected a \"u64\" for field \"count\"'");
}

TEST(SegmentWriterDeathTest, FieldOutsideTheSchemaStopsTheProcess) {
  Fixture f;
  auto writer = SegmentWriter::for_segment(6'250'000, f.index->new_segment(), f.schema);
  ASSERT_TRUE(writer.has_value());
  Document doc;
  doc.add_text(Field::from_field_id(99), "x");
  // The statement runs in a child process, so neither the crash nor the move of `doc` reaches this
  // one. The text is matched against what the child prints to stderr.
  EXPECT_DEATH((void)writer->add_document({0, std::move(doc)}), "outside the schema");
}

}  // namespace
}  // namespace lumidex
