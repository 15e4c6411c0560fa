/*
 * Checks parse_manifest and bucket_from_arn against one complete sample manifest and small
 * variations of it. Most inputs are made by edited, which swaps a single piece of the sample, so a
 * case differs from a good manifest in just the point it is about. Refusals are compared by their
 * full text, which means that rewording an error in the parser has to be matched here.
 */
#include "app/inventory/manifest.h"

#include <gtest/gtest.h>

namespace quarvix::inventory {
namespace {

// The details of this sample matter to the tests. VersionId sits between Key and Size, so the
// wanted columns are not simply consecutive, and the first checksum mixes upper and lower case to
// exercise the folding. Both the creation time and the sizes are present, one as a string and the
// others as numbers.
constexpr std::string_view kManifest = R"({
  "sourceBucket": "photos",
  "destinationBucket": "arn:aws:s3:::reports",
  "version": "2016-11-30",
  "creationTimestamp": "1797296400000",
  "fileFormat": "CSV",
  "fileSchema": "Bucket, Key, VersionId, Size, LastModifiedDate, ETag",
  "files": [
    {"key": "inv/photos/daily/data/a.csv.gz", "size": 120, "MD5checksum": "0123456789ABCDEF0123456789abcdef"},
    {"key": "inv/photos/daily/data/b.csv.gz", "size": 7, "MD5checksum": "ffffffffffffffffffffffffffffffff"}
  ]
})";

// The manifest above with one text replaced.
std::string edited(std::string_view from, std::string_view to) {
  std::string text(kManifest);
  // Only the first occurrence is replaced, so `from` has to be long enough to single out its
  // place. Layout counts as well: changing a space in kManifest can stop a piece from being found.
  auto at = text.find(from);
  // A piece that is not found fails the test, since the case would otherwise run on the unedited
  // sample. This is an EXPECT because gtest's ASSERT macros need a function that returns void.
  EXPECT_NE(at, std::string::npos) << from;
  // Guarded since replace throws when it is given npos as the position.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(Manifest, ReadsTheReportAndFindsTheColumns) {
  auto manifest = parse_manifest(kManifest);
  // Stops the test here on failure, because the lines below reach into the value, which exists
  // only on success.
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->source_bucket, "photos");
  EXPECT_EQ(manifest->destination_bucket, "reports");
  EXPECT_TRUE(manifest->is_csv());
  EXPECT_EQ(manifest->created_at_ms, 1797296400000);
  EXPECT_EQ(manifest->schema.size(), 6u);
  EXPECT_EQ(manifest->columns.count, 6u);
  EXPECT_EQ(manifest->columns.bucket, 0u);
  EXPECT_EQ(manifest->columns.key, 1u);
  // Compares an optional with a number, so a missing column fails as well as a wrong one. Counting
  // from 0, Size is the fourth name and gives 3.
  EXPECT_EQ(manifest->columns.size, 3u);
  EXPECT_EQ(manifest->columns.last_modified, 4u);
  ASSERT_EQ(manifest->files.size(), 2u);
  EXPECT_EQ(manifest->files[0].key, "inv/photos/daily/data/a.csv.gz");
  EXPECT_EQ(manifest->files[0].size, 120u);
  EXPECT_EQ(manifest->files[0].md5, "0123456789abcdef0123456789abcdef");  // folded to lower case
}

TEST(Manifest, OptionalColumnsMayBeAbsentAndNumbersMayBeNumbers) {
  auto manifest =
      parse_manifest(edited(R"("Bucket, Key, VersionId, Size, LastModifiedDate, ETag")", R"("Key,Bucket")"));
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->columns.key, 0u);
  EXPECT_EQ(manifest->columns.bucket, 1u);
  EXPECT_FALSE(manifest->columns.size);
  EXPECT_FALSE(manifest->columns.last_modified);
  // Starts from the untouched sample again and removes only the quotes, so the time arrives as a
  // JSON number and must give the same value as the string does.
  auto numeric = parse_manifest(edited(R"("1797296400000")", "1797296400000"));
  ASSERT_TRUE(numeric) << numeric.error();
  EXPECT_EQ(numeric->created_at_ms, 1797296400000);
}

TEST(Manifest, AnotherFormatIsReadWithoutItsSchema) {
  // Only the format changes. The schema text stays in the manifest, but the parser returns before
  // it gets to it.
  auto manifest = parse_manifest(edited(R"("fileFormat": "CSV")", R"("fileFormat": "ORC")"));
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_FALSE(manifest->is_csv());
  EXPECT_EQ(manifest->file_format, "ORC");
}

TEST(Manifest, BrokenManifestsSayWhatIsWrong) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Each text has to pass the checks that come before the one it is aimed at. The hand-written
  // manifest without a files list therefore carries a valid bucket, destination, format and time.
  // The time is broken in three ways: "soon" has no digits, -5 is a negative number, and twenty
  // nines do not fit in 64 bits.
  const Case cases[] = {
      {"", "manifest.json is not JSON"},
      {"{\"sourceBucket\": ", "manifest.json is not JSON"},
      {"[]", "manifest.json is not a JSON object"},
      {edited(R"("sourceBucket": "photos")", R"("sourceBucket": 7)"), "manifest has no sourceBucket"},
      {edited(R"("arn:aws:s3:::reports")", R"("arn:aws:s3:::")"),
       "manifest's destinationBucket \"arn:aws:s3:::\" is not a bucket"},
      {edited(R"("1797296400000")", R"("soon")"), "manifest has no creationTimestamp in milliseconds"},
      {edited(R"("1797296400000")", R"(-5)"), "manifest has no creationTimestamp in milliseconds"},
      {edited(R"("1797296400000")", R"("99999999999999999999")"), "manifest has no creationTimestamp in milliseconds"},
      {R"({"sourceBucket": "a", "destinationBucket": "b", "fileFormat": "CSV", "creationTimestamp": "1"})",
       "manifest has no files list"},
      {edited(R"("size": 120)", R"("size": "12x")"), "manifest file \"inv/photos/daily/data/a.csv.gz\" has no size"},
      {edited(R"("0123456789ABCDEF0123456789abcdef")", R"("0123")"),
       "manifest file \"inv/photos/daily/data/a.csv.gz\" has no MD5checksum"},
      {edited(R"("key": "inv/photos/daily/data/b.csv.gz", )", ""), "a manifest file entry has no key"},
      {edited(R"("Bucket, Key, VersionId, Size, LastModifiedDate, ETag")", R"("Bucket, Size")"),
       "fileSchema has no Key column"},
      {edited(R"("Bucket, Key, VersionId, Size, LastModifiedDate, ETag")", R"("Key, Size")"),
       "fileSchema has no Bucket column"},
      {edited(R"("Bucket, Key, VersionId, Size, LastModifiedDate, ETag")", R"("Bucket, Key, Key")"),
       "fileSchema names Key twice"},
      {edited(R"("Bucket, Key, VersionId, Size, LastModifiedDate, ETag")", R"("")"), "manifest has no fileSchema"},
      // Either would make the bucket look read: with nothing in it, or with every row of a file twice.
      {edited(R"("files": [)", R"("files": [], "was": [)"), "manifest lists no files"},
      {edited("b.csv.gz", "a.csv.gz"), "manifest lists file \"inv/photos/daily/data/a.csv.gz\" twice"},
      {edited(R"("version": "2016-11-30")", R"("version": [[[[[[[[["deep"]]]]]]]]])"),
       "manifest.json is nested deeper than 8"},
  };
  for (const auto& c : cases) {
    auto manifest = parse_manifest(c.text);
    // Leaves the test at the first text that is accepted, because error() may be read only when
    // there is no value. A wrong message below is just recorded, and the loop goes on.
    ASSERT_FALSE(manifest) << c.text;
    EXPECT_EQ(manifest.error(), c.error) << c.text;
  }
}

// Regression: megabytes of "[" were built into a tree of gigabytes before
// the manifest was refused; the nesting is refused where it goes too deep.
TEST(Manifest, DeepNestingIsRefusedWithoutBuildingIt) {
  const std::string brackets(16 << 20, '[');
  auto manifest = parse_manifest(brackets);
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error(), "manifest.json is nested deeper than 8");
  // As deep as allowed is still read.
  auto allowed = parse_manifest(edited(R"("version": "2016-11-30")", R"("version": [[[[[[["ok"]]]]]]])"));
  EXPECT_TRUE(allowed) << allowed.error();
}

TEST(Manifest, BucketFromArn) {
  struct Case {
    std::string_view arn;
    std::optional<std::string> bucket;
  };
  // The refusals take different ways out. The iam ARN has no ":s3:::" in it, "a/b" gets past the
  // prefix but holds a slash, and the last ARN and the empty text both end up with an empty name.
  const Case cases[] = {
      {"arn:aws:s3:::reports", "reports"},
      {"arn:aws-cn:s3:::reports", "reports"},
      {"reports", "reports"},
      {"arn:aws:s3:::", std::nullopt},
      {"arn:aws:iam::123:role/x", std::nullopt},
      {"arn:aws:s3:::a/b", std::nullopt},
      {"", std::nullopt},
  };
  // Comparing the optionals directly covers both outcomes: a name where none is expected fails,
  // and so does the reverse.
  for (const auto& c : cases) EXPECT_EQ(bucket_from_arn(c.arn), c.bucket) << c.arn;
}

}  // namespace
}  // namespace quarvix::inventory
