/*
 * Checks that inventory rows come out as the expected objects and that bad input is counted or
 * refused. Most tests on plain CSV text go through read_text, which drives a CsvRowReader from
 * first byte to finish() and hands back the rows with the skipped count; the gzip tests drive an
 * InventoryCsvReader themselves. Several tests feed one input in pieces of different sizes,
 * because where a piece happens to break must not change the result. A bad row costs one skip,
 * while a bad gzip stream ends in an error text.
 */
#include "app/inventory/inventory_csv.h"

#include <gtest/gtest.h>

#include "app/inventory/test_support.h"

namespace quarvix::inventory {
namespace {

using s3client::DateTime;
using s3client::S3Object;
using testing::gzip;

// Bucket, Key, Size, LastModifiedDate, ETag
const Columns kColumns{5, 0, 1, 2, 3};

// A `piece` of 0 feeds the whole text in one call; any other value is the number of bytes per
// call, the last piece being shorter where the text runs out. The final finish() matters: without
// it a last line with no newline would stay pending and be missing from the rows.
std::vector<S3Object> read_text(std::string_view text, uint64_t* skipped = nullptr, size_t piece = 0) {
  std::vector<S3Object> rows;
  CsvRowReader reader(kColumns, "photos", [&](S3Object&& object) { rows.push_back(std::move(object)); });
  if (piece == 0) {
    reader.feed(text);
  } else {
    for (size_t at = 0; at < text.size(); at += piece) reader.feed(text.substr(at, piece));
  }
  reader.finish();
  EXPECT_EQ(reader.rows(), rows.size());
  if (skipped != nullptr) *skipped = reader.skipped_rows();
  return rows;
}

// Bucket and type are fixed to what the reader stamps on a row of "photos", so whole objects can
// be compared at once.
S3Object object(std::string name, uint64_t size, int64_t seconds, uint32_t nanos = 0) {
  return S3Object{std::move(name), "photos", size, DateTime{seconds, nanos}, "object"};
}

TEST(InventoryCsv, RowsBecomeObjectsWithDecodedKeys) {
  // In the first key "+" decodes to a space while %2B gives a literal plus. The second row has an
  // empty size, which leaves 0 without spoiling the row, and a time whose .250 becomes 250,000,000
  // nanoseconds.
  std::string text =
      "\"photos\",\"2026/a+b%2Bc.jpg\",\"1024\",\"2026-12-15T01:02:03.000Z\",\"\"\"9dd4\"\"\"\n"
      "\"photos\",\"%C3%BCn%C3%AF%20%22q%22\",\"\",\"2026-12-15T01:02:03.250Z\",\"etag\"\r\n"
      "\"photos\",\"last\",\"7\",\"2026-12-15T01:02:04Z\",\"etag\"";  // no final newline
  const std::vector<S3Object> expected = {
      object("2026/a b+c.jpg", 1024, 1797296523),
      object("\xC3\xBCn\xC3\xAF \"q\"", 0, 1797296523, 250000000),
      object("last", 7, 1797296524),
  };
  // Pieces of one byte break the text between the two quotes of an escaped quote and between "\r"
  // and "\n", so rows come right only if lines are joined before they are split.
  for (size_t piece : {size_t{0}, size_t{1}, size_t{3}, size_t{64}}) {
    uint64_t skipped = 0;
    EXPECT_EQ(read_text(text, &skipped, piece), expected) << "pieces of " << piece;
    EXPECT_EQ(skipped, 0u);
  }
}

TEST(InventoryCsv, MalformedRowsAreSkippedAndCounted) {
  const std::string_view good = "\"photos\",\"ok\",\"1\",\"2026-12-15T01:02:03.000Z\",\"e\"";
  // The row marked as unclosed is refused early: the quote before its 1 reads as the end of the
  // key field, and a 1 stands where a comma must follow.
  const std::string_view bad[] = {
      "\"photos\",\"few\",\"1\",\"2026-12-15T01:02:03.000Z\"",                         // a field short
      "\"photos\",\"many\",\"1\",\"2026-12-15T01:02:03.000Z\",\"e\",\"x\"",            // a field over
      "\"photos\",\"open,\"1\",\"2026-12-15T01:02:03.000Z\",\"e",                      // unclosed quote
      "\"photos\",\"a\"b\",\"1\",\"2026-12-15T01:02:03.000Z\",\"e\"",                  // text after a quote
      "\"photos\",a\"b,\"1\",\"2026-12-15T01:02:03.000Z\",\"e\"",                      // quote in a bare field
      "\"photos\",\"bad%4\",\"1\",\"2026-12-15T01:02:03.000Z\",\"e\"",                 // cut escape
      "\"photos\",\"bad%zz\",\"1\",\"2026-12-15T01:02:03.000Z\",\"e\"",                // not hex
      "\"photos\",\"%FF%FE\",\"1\",\"2026-12-15T01:02:03.000Z\",\"e\"",                // not UTF-8 once decoded
      "\"photos\",\"\",\"1\",\"2026-12-15T01:02:03.000Z\",\"e\"",                      // no key
      "\"photos\",\"k\",\"-1\",\"2026-12-15T01:02:03.000Z\",\"e\"",                    // bad size
      "\"photos\",\"k\",\"99999999999999999999\",\"2026-12-15T01:02:03.000Z\",\"e\"",  // size overflows
      "\"photos\",\"k\",\"1\",\"2026-13-15T01:02:03.000Z\",\"e\"",                     // bad date
      "\"photos\",\"k\",\"1\",\"\",\"e\"",                                             // no date
      "\"other\",\"k\",\"1\",\"2026-12-15T01:02:03.000Z\",\"e\"",                      // another bucket
  };
  for (auto row : bad) {
    // The good row on each side shows that the skip neither harms the row before nor swallows the
    // one after.
    std::string text = std::string(good) + "\n" + std::string(row) + "\n" + std::string(good) + "\n";
    uint64_t skipped = 0;
    auto rows = read_text(text, &skipped);
    EXPECT_EQ(rows.size(), 2u) << row;
    EXPECT_EQ(skipped, 1u) << row;
  }
}

TEST(InventoryCsv, AnOverlongLineIsSkippedWithoutHoldingIt) {
  // The first line is 65,578 bytes: 10 before the run of k, 65,536 in it and 32 after. Fed in
  // pieces of 1,000, it has 65,000 bytes pending when its last 578 arrive and take it past
  // kMaxLineBytes.
  std::string text = "\"photos\",\"" + std::string(kMaxLineBytes, 'k') + "\",\"1\",\"2026-12-15T01:02:03Z\",\"e\"\n" +
                     "\"photos\",\"after\",\"1\",\"2026-12-15T01:02:03Z\",\"e\"\n";
  for (size_t piece : {size_t{0}, size_t{1000}}) {
    uint64_t skipped = 0;
    auto rows = read_text(text, &skipped, piece);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "after");
    EXPECT_EQ(skipped, 1u);
  }
}

// Regression: keys up to the line limit were taken; S3 allows 1,024 bytes,
// counted once decoded (an escaped byte is one byte).
TEST(InventoryCsv, AKeyLongerThanS3AllowsIsAMalformedRow) {
  auto line = [](const std::string& key) {
    return "\"photos\",\"" + key + "\",\"1\",\"2026-12-15T01:02:03Z\",\"e\"\n";
  };
  std::string escaped_at_limit;
  // Each escape is three characters for one decoded byte, so this key is 3,072 characters in the
  // file but 1,024 bytes once decoded, and its line is still far below kMaxLineBytes.
  for (size_t i = 0; i < kMaxKeyBytes; ++i) escaped_at_limit += "%2F";
  uint64_t skipped = 0;
  auto rows = read_text(line(std::string(kMaxKeyBytes, 'k')) + line(std::string(kMaxKeyBytes + 1, 'k')) +
                            line(escaped_at_limit) + line(escaped_at_limit + "k"),
                        &skipped);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, std::string(kMaxKeyBytes, 'k'));
  EXPECT_EQ(rows[1].name, std::string(kMaxKeyBytes, '/'));
  EXPECT_EQ(skipped, 2u);
}

TEST(InventoryCsv, ColumnsOutsideTheRowSkipEveryRow) {
  std::vector<S3Object> rows;
  // The key column is 5 in a row of 2 fields. The constructor then leaves the field buffer empty,
  // and line() counts the row as skipped before looking up a column.
  CsvRowReader reader(Columns{2, 0, 5, std::nullopt, std::nullopt}, "photos",
                      [&](S3Object&& object) { rows.push_back(std::move(object)); });
  reader.feed("\"photos\",\"k\"\n");
  reader.finish();
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(reader.skipped_rows(), 1u);
}

TEST(InventoryCsv, GzipMembersInAnyPiecesGiveTheRows) {
  std::string first = "\"photos\",\"a\",\"1\",\"2026-12-15T01:02:03Z\",\"e\"\n";
  std::string second = "\"photos\",\"b\",\"2\",\"2026-12-15T01:02:03Z\",\"e\"\n";
  // Two members, and one large enough to fill the inflater's window several times.
  std::string big;
  for (int i = 0; i < 5000; ++i)
    big += "\"photos\",\"k" + std::to_string(i) + "\",\"3\",\"2026-12-15T01:02:03Z\",\"e\"\n";
  std::string bytes = gzip(first) + gzip(second) + gzip(big);
  // One-byte pieces cut through gzip headers and trailers too, so the inflater has to carry its
  // state from call to call. The expected 5,002 rows are one from each small member and 5,000 from
  // the big one.
  for (size_t piece : {size_t{1}, size_t{7}, bytes.size()}) {
    std::vector<S3Object> rows;
    InventoryCsvReader reader(kColumns, "photos", [&](S3Object&& object) { rows.push_back(std::move(object)); });
    for (size_t at = 0; at < bytes.size(); at += piece) {
      ASSERT_TRUE(reader.feed(std::span<const char>(bytes).subspan(at, std::min(piece, bytes.size() - at))));
    }
    ASSERT_TRUE(reader.finish());
    ASSERT_EQ(rows.size(), 5002u);
    EXPECT_EQ(rows[1].name, "b");
    EXPECT_EQ(rows.back().name, "k4999");
  }
}

// Too much text and a stop request each end the file within one piece of
// text, not at the end of the compressed bytes fed.
TEST(InventoryCsv, TooMuchTextOrAStopEndsInflatingAtOnce) {
  std::string text;
  for (int i = 0; i < 20000; ++i)
    text += "\"photos\",\"k" + std::to_string(i) + "\",\"3\",\"2026-12-15T01:02:03Z\",\"e\"\n";
  const std::string bytes = gzip(text);
  {
    size_t rows = 0;
    InventoryCsvReader reader(
        kColumns, "photos", [&](S3Object&&) { ++rows; }, 100'000);
    auto fed = reader.feed(bytes);
    ASSERT_FALSE(fed);
    EXPECT_EQ(fed.error(), "inflates to more than 100000 bytes");
    EXPECT_TRUE(reader.text_limit_reached());
    EXPECT_GT(rows, 0u);
    // Each row takes 45 to 49 bytes of text, so 40 is a deliberately low figure per row.
    EXPECT_LT(rows * 40, 100'000u);
  }
  {
    std::stop_source stop;
    size_t rows = 0;
    InventoryCsvReader reader(
        kColumns, "photos",
        [&](S3Object&&) {
          // The stop comes from inside the row callback, halfway through a piece of text. The row
          // reader does not look at the stop token, so the remaining rows of that piece still
          // arrive.
          if (++rows == 10) stop.request_stop();
        },
        UINT64_MAX, stop.get_token());
    auto fed = reader.feed(bytes);
    ASSERT_FALSE(fed);
    EXPECT_EQ(fed.error(), "stopped");
    // A piece of at most 64 KiB holds fewer than 1,500 of these rows, so 3,000 leaves room yet is
    // far from the 20,000 in the file.
    EXPECT_LT(rows, 3000u);  // the rest of the piece it was in, no more
    EXPECT_FALSE(reader.text_limit_reached());
  }
}

TEST(InventoryCsv, CorruptOrCutGzipIsAnError) {
  std::string bytes = gzip("\"photos\",\"a\",\"1\",\"2026-12-15T01:02:03Z\",\"e\"\n");
  struct Case {
    std::string bytes;
    std::string_view error;
  };
  std::string flipped = bytes;
  flipped[bytes.size() - 6] ^= 0x40;  // inside the CRC
  // The cut file loses three bytes of its trailer, so its member never ends. A stray "x" after a
  // complete member is taken as the start of another one, which is why it also reads as cut short.
  const Case cases[] = {
      {"", "empty file, not gzip"},
      {"plain text, not gzip\n", "corrupt gzip stream: incorrect header check"},
      {bytes.substr(0, bytes.size() - 3), "gzip stream cut short"},
      {flipped, "corrupt gzip stream: incorrect data check"},
      {bytes + "x", "gzip stream cut short"},
  };
  for (const auto& c : cases) {
    InventoryCsvReader reader(kColumns, "photos", [](S3Object&&) {});
    auto fed = reader.feed(c.bytes);
    // Some cases fail while being fed, others only at the end, so finish() is asked only when
    // feeding succeeded and either error lands in `done`.
    auto done = fed ? reader.finish() : fed;
    ASSERT_FALSE(done) << c.error;
    EXPECT_EQ(done.error(), c.error);
  }
}

}  // namespace
}  // namespace quarvix::inventory
