/*
 * Checks the XML readers on literal bodies, without a server or a session. The cases pair accepted
 * input with near misses, and the last test cuts one page at each length to show that a partial
 * body is not taken for a complete one.
 */
#include "app/s3client/s3_xml.h"

#include <gtest/gtest.h>

namespace quarvix::s3client {
namespace {

TEST(S3Xml, Timestamps) {
  struct Case {
    const char* text;
    std::optional<DateTime> expected;
  };
  // The accepted times pin the epoch, both zone forms, a leap day, nanosecond scaling and a second
  // before 1970, which gives -1. Each refused one differs from a good timestamp in one respect,
  // except the empty text.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", DateTime{0, 0}},
      {"2023-11-14T22:13:20.000Z", DateTime{1700000000, 0}},
      {"2023-11-14T22:13:20.123456789Z", DateTime{1700000000, 123456789}},
      {"2023-11-14T22:13:20.5+00:00", DateTime{1700000000, 500000000}},
      {"2024-02-29T00:00:00Z", DateTime{1709164800, 0}},
      {"1969-12-31T23:59:59Z", DateTime{-1, 0}},
      {"2023-11-14T22:13:20", std::nullopt},
      {"2023-11-14T22:13:20.Z", std::nullopt},
      {"2023-13-14T22:13:20Z", std::nullopt},
      {"2023-11-14 22:13:20Z", std::nullopt},
      {"2023-11-14T22:13:20+02:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_timestamp(c.text), c.expected) << c.text;
}

// "%C3%BC" decodes to two bytes of one UTF-8 character, and "%2B" stays a plus although a bare "+"
// becomes a space.
TEST(S3Xml, FormDecoding) {
  EXPECT_EQ(form_decode("a+b%2Bc%3c%C3%BC"), "a b+c<\xC3\xBC");
  for (const char* bad : {"%", "%4", "%G1", "a%2"}) EXPECT_EQ(form_decode(bad), std::nullopt) << bad;
}

TEST(S3Xml, BucketsAndErrors) {
  auto buckets = parse_list_buckets(
      "<ListAllMyBucketsResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Buckets>"
      "<Bucket><Name>a&amp;b</Name><CreationDate>2023-11-14T22:13:20.101Z</CreationDate></Bucket>"
      "<Bucket><Name>nodate</Name></Bucket></Buckets></ListAllMyBucketsResult>");
  ASSERT_TRUE(buckets.has_value());
  ASSERT_EQ(buckets->size(), 2u);
  EXPECT_EQ((*buckets)[0].name, "a&b");
  EXPECT_EQ((*buckets)[0].creation_date, (DateTime{1700000000, 101000000}));
  EXPECT_EQ((*buckets)[1].creation_date, std::nullopt);
  // A document element without Buckets means no buckets, not a failure.
  EXPECT_TRUE(parse_list_buckets("<ListAllMyBucketsResult/>")->empty());

  // The body also carries an element that ErrorBody has no field for; it must not disturb the
  // others.
  auto error = parse_error_body(
      "<Error><Code>AuthorizationHeaderMalformed</Code><Message>m</Message><Region>eu-west-1</Region>"
      "<AWSAccessKeyId>AKIDSECRETISH</AWSAccessKeyId></Error>");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, "AuthorizationHeaderMalformed");
  EXPECT_EQ(error->region, "eu-west-1");
  EXPECT_EQ(parse_error_body("<NotError/>"), std::nullopt);
}

TEST(S3Xml, EveryTruncationOfAPageIsAnErrorOrAShorterPage) {
  const std::string body =
      "<ListBucketResult><IsTruncated>true</IsTruncated><NextContinuationToken>t</NextContinuationToken>"
      "<EncodingType>url</EncodingType><Contents><Key>a%2B</Key><LastModified>2023-11-14T22:13:20Z</LastModified>"
      "</Contents></ListBucketResult>";
  auto full = parse_list_objects_v2(body);
  ASSERT_TRUE(full.has_value());
  ASSERT_EQ(full->contents.size(), 1u);
  EXPECT_EQ(full->contents[0].key, "a+");
  EXPECT_TRUE(full->is_truncated);
  // Even the longest cut, which lacks only the final ">", has to be an error; otherwise a dropped
  // connection could pass for a short listing.
  for (size_t size = 0; size < body.size(); ++size) {
    auto page = parse_list_objects_v2(std::string_view(body).substr(0, size));
    if (page)
      ADD_FAILURE() << "a cut body at " << size << " parsed";
    else
      EXPECT_EQ(page.error().kind, S3Error::Kind::Response);
  }
}

}  // namespace
}  // namespace quarvix::s3client
