/*
 * Pins the footer's byte format, its parser's refusals and the way FooterProxy batches writes.
 * Most tests build a file in memory, either through the proxy with write_with_footer or by hand
 * with trailer, and pass it to Footer::extract_footer. The hand-made files can carry lengths and
 * magic numbers that the proxy would not write. A counting writer shows how many writes reach the
 * inner writer, and a death test covers a second terminate.
 */
#include "engine/common/footer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/common/binary_serializable.h"

namespace lumidex {
namespace {

using ::testing::HasSubstr;

// Writes `body` through a FooterProxy into memory and returns the file bytes.
std::vector<uint8_t> write_with_footer(std::string_view body) {
  // Shared with the writer, because the proxy destroys its inner writer in terminate and the bytes
  // must outlive it.
  auto out = std::make_shared<std::vector<uint8_t>>();
  FooterProxy proxy(std::make_unique<VecWriter>(out));
  EXPECT_TRUE(proxy.write_all(body).has_value());
  EXPECT_TRUE(proxy.terminate().has_value());
  return *out;
}

TEST(Crc32, IsTheStandardCrc) {
  std::string_view check = "123456789";
  // 0xCBF43926 is the published check value of CRC-32 for the nine ASCII digits "123456789".
  EXPECT_EQ(crc32_update(0, std::span(reinterpret_cast<const uint8_t*>(check.data()), check.size())), 0xCBF43926u);
  EXPECT_EQ(crc32_update(0, {}), 0u);
  // Feeding in pieces gives the same value.
  uint32_t crc = crc32_update(0, std::span(reinterpret_cast<const uint8_t*>(check.data()), 4));
  // The first four digits gave the seed for the other five; the result must equal that of the
  // single call.
  crc = crc32_update(crc, std::span(reinterpret_cast<const uint8_t*>(check.data()) + 4, 5));
  EXPECT_EQ(crc, 0xCBF43926u);
}

TEST(Footer, EmptyBodyGetsAFooterExactBytes) {
  auto file = write_with_footer("");
  // The version is spelled out as text rather than taken from engine_version(), so a version
  // change has to be repeated here. The CRC of no bytes is 0, the start value.
  const std::string json = R"({"version":{"major":0,"minor":18,"patch":0,"index_format_version":4},"crc":0})";
  std::vector<uint8_t> expected(json.begin(), json.end());
  binary::put_le<uint32_t>(expected, static_cast<uint32_t>(json.size()));
  // 0x0539 is 5 * 256 + 57 = 1337. Writing the bytes out pins the little-endian order without
  // relying on put_le.
  expected.insert(expected.end(), {0x39, 0x05, 0x00, 0x00});
  EXPECT_EQ(file, expected);

  auto extracted = Footer::extract_footer(FileSlice(OwnedBytes(file)));
  ASSERT_TRUE(extracted.has_value());
  EXPECT_EQ(extracted->first, (Footer{engine_version(), 0}));
  EXPECT_EQ(extracted->second.len(), 0u);
}

// The footer is formatted without the JSON library: its bytes must be the
// library's compact object for any version and crc, the largest included.
TEST(Footer, JsonIsTheJsonLibrarysCompactObject) {
  for (const Footer& footer : {Footer{engine_version(), 0}, Footer{engine_version(), 0xCBF43926u},
                               Footer{Version{1, 2, 3, 4}, 7}, Footer{Version{0xFFFFFFFFu, 0, 10, 99}, 0xFFFFFFFFu}}) {
    // ordered_json keeps insertion order. The plain json type sorts its keys and would put "crc"
    // before "version", which to_json does not.
    nlohmann::ordered_json version;
    version["major"] = footer.version.major;
    version["minor"] = footer.version.minor;
    version["patch"] = footer.version.patch;
    version["index_format_version"] = footer.version.index_format_version;
    nlohmann::ordered_json json;
    json["version"] = std::move(version);
    json["crc"] = footer.crc;
    EXPECT_EQ(footer.to_json(), json.dump());
    // The 0xFFFFFFFF case also shows that from_json accepts the largest 32-bit value, not just
    // those below it.
    auto parsed = Footer::from_json(footer.to_json());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, footer);
  }
}

TEST(Footer, RoundTripKeepsBodyAndCrc) {
  auto file = write_with_footer("123456789");
  auto extracted = Footer::extract_footer(FileSlice(OwnedBytes(file)));
  ASSERT_TRUE(extracted.has_value());
  EXPECT_EQ(extracted->first.crc, 0xCBF43926u);
  EXPECT_EQ(extracted->first.version, engine_version());
  auto body = extracted->second.read_bytes();
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body->data()), body->len()), "123456789");
}

// A file made of `json`, then the length field `len`, then `magic`.
std::vector<uint8_t> trailer(std::string_view prefix, uint32_t len, uint32_t magic) {
  // `len` is written as given and not derived from `prefix`, so a case can claim a length that the
  // file does not have.
  std::vector<uint8_t> out(prefix.begin(), prefix.end());
  binary::put_le<uint32_t>(out, len);
  binary::put_le<uint32_t>(out, magic);
  return out;
}

TEST(Footer, RejectsBadFiles) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    IoErrorKind kind;
    std::string message;  // substring
  };
  // The cases follow the order of the checks in extract_footer, and each trailer is valid up to
  // the check it aims at. A length of 50001 in an 8-byte file must give InvalidData, which shows
  // that the cap is tested before the file size. "{}" with length 10 makes a 10-byte file that
  // would need 10 + 8 = 18.
  const Case cases[] = {
      {"three bytes",
       {1, 2, 3},
       IoErrorKind::UnexpectedEof,
       "File corrupted. The file is smaller than 4 bytes (len=3)."},
      {"empty", {}, IoErrorKind::UnexpectedEof, "File corrupted. The file is smaller than 4 bytes (len=0)."},
      {"seven bytes", {0x39, 0x05, 0, 0, 0x39, 0x05, 0}, IoErrorKind::UnexpectedEof, "File corrupted"},
      {"four bytes of magic", {0x39, 0x05, 0, 0}, IoErrorKind::UnexpectedEof, "File corrupted"},
      {"bad magic", trailer("{}", 2, 1338), IoErrorKind::InvalidData,
       "Footer magic byte mismatch. File corrupted or index was created using old an lumidex version which is "
       "not supported anymore. Please use lumidex 0.15 or above to recreate the index."},
      {"footer too long", trailer("", 50001, 1337), IoErrorKind::InvalidData,
       "Footer seems invalid as it suggests a footer len of 50001. File is corrupted, or the index was created "
       "with a different & old version of lumidex."},
      {"footer longer than file", trailer("{}", 10, 1337), IoErrorKind::UnexpectedEof,
       "File corrupted. The file is smaller than it's footer bytes (len=18)."},
      {"footer not json", trailer("abc", 3, 1337), IoErrorKind::InvalidData, "Footer"},
      {"footer json of another shape", trailer(R"({"crc":1})", 9, 1337), IoErrorKind::InvalidData, "version"},
  };
  for (const Case& c : cases) {
    auto result = Footer::extract_footer(FileSlice(OwnedBytes(c.file)));
    // An ASSERT rather than an EXPECT: error() may be read only when the result holds no value.
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name;
    EXPECT_THAT(result.error().message, HasSubstr(c.message)) << c.name;
  }
}

TEST(Footer, LengthOfExactlyFiftyThousandPassesTheLengthCheck) {
  // The JSON is then padded with spaces, which is still a valid footer.
  std::string json = R"({"version":{"major":0,"minor":18,"patch":0,"index_format_version":4},"crc":7})";
  // Trailing spaces are legal JSON whitespace, so the parser still accepts the text. The file is
  // 50,008 bytes long, and 50000 is the largest length that passes.
  json.resize(50000, ' ');
  auto file = trailer(json, 50000, 1337);
  auto result = Footer::extract_footer(FileSlice(OwnedBytes(file)));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->first.crc, 7u);
}

// Counts the writes that reach the file.
class CountingVecWriter final : public TerminatingWrite {
 public:
  // The counter belongs to the test, since the writer itself is gone once the proxy has
  // terminated.
  explicit CountingVecWriter(std::shared_ptr<std::vector<uint8_t>> out, size_t* writes)
      : out_(std::move(out)), writes_(writes) {}
  using Write::write_all;
  IoResult<void> write_all(std::span<const uint8_t> bytes) override {
    ++*writes_;
    out_->insert(out_->end(), bytes.begin(), bytes.end());
    return {};
  }
  IoResult<void> flush() override { return {}; }

 protected:
  IoResult<void> terminate_ref() override { return {}; }

 private:
  std::shared_ptr<std::vector<uint8_t>> out_;
  size_t* writes_;
};

// A file up to the gathering size reaches the file in one write, footer
// included, however it was written and flushed; a larger one keeps the same
// bytes.
TEST(Footer, GathersTheBodyAndTheFooterIntoOneWrite) {
  struct Case {
    size_t body_len;
    size_t piece_len;
    size_t max_writes;
  };
  // max_writes is an upper bound. With 196,613 bytes in pieces of 8192, eight pieces fill the
  // buffer exactly and the ninth sends it on; that makes three batches, and terminate sends the
  // last 5 bytes with the footer: 4 writes. With pieces of 65,536 the first is gathered, the
  // second sends it on and then goes out directly, and the third leaves with the footer: 3 writes.
  for (Case c : std::vector<Case>{{0, 1, 1},
                                  {40, 7, 1},
                                  {FooterProxy::GATHER_CAPACITY - 200, 8192, 1},
                                  {3 * FooterProxy::GATHER_CAPACITY + 5, 8192, 5},
                                  {3 * FooterProxy::GATHER_CAPACITY, FooterProxy::GATHER_CAPACITY, 5}}) {
    std::string body(c.body_len, 'x');
    // The pattern repeats every 23 bytes, which shares no factor with 7, 8192 or 65,536, so
    // neighbouring pieces differ and a swapped one would show.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
    auto out = std::make_shared<std::vector<uint8_t>>();
    size_t writes = 0;
    FooterProxy proxy(std::make_unique<CountingVecWriter>(out, &writes));
    for (size_t at = 0; at < body.size(); at += c.piece_len) {
      ASSERT_TRUE(proxy.write_all(std::string_view(body).substr(at, c.piece_len)).has_value());
      // If flush passed gathered bytes on, the 40-byte body in pieces of 7 would take six writes
      // before its footer, over its limit of 1.
      ASSERT_TRUE(proxy.flush().has_value());
    }
    ASSERT_TRUE(proxy.terminate().has_value());
    EXPECT_LE(writes, c.max_writes) << c.body_len;
    // write_with_footer hands over the body in one call, so for the bodies above the capacity this
    // compares the gathered path with the direct one.
    EXPECT_EQ(*out, write_with_footer(body)) << c.body_len;
    auto extracted = Footer::extract_footer(FileSlice(OwnedBytes(*out)));
    ASSERT_TRUE(extracted.has_value());
    EXPECT_EQ(extracted->second.len(), body.size());
  }
}

TEST(FooterDeathTest, TerminatingTwiceStops) {
  auto out = std::make_shared<std::vector<uint8_t>>();
  FooterProxy proxy(std::make_unique<VecWriter>(out));
  ASSERT_TRUE(proxy.terminate().has_value());
  // The first terminate left the proxy without its inner writer. EXPECT_DEATH runs the second in a
  // child process and matches the assert text on its standard error.
  EXPECT_DEATH((void)proxy.terminate(), HasSubstr("the footer was already written"));
}

}  // namespace
}  // namespace lumidex
