/*
 * Pins the exact text the page receives by comparing whole strings, so key order, spacing and
 * escaping all count.
 */
#include "app/records.h"

#include <gtest/gtest.h>

namespace quarvix {
namespace {

TEST(RecordsJson, CompactFormsInFieldOrder) {
  EXPECT_EQ(to_json_text(Payload{"hi"}), R"({"message":"hi"})");
  EXPECT_EQ(to_json_text(std::vector<S3Profile>{{"default"}, {"work"}}), R"([{"name":"default"},{"name":"work"}])");
  // The second size is the largest uint64_t; it must come out digit for digit, neither negative
  // nor rounded as a floating-point number would be.
  EXPECT_EQ(to_json_text(std::vector<File>{{"2021/Report-final.pdf", "docs", 0, 0, "object"},
                                           {"docs", "docs", 18446744073709551615ull, 7, "bucket"}}),
            R"([{"name":"2021/Report-final.pdf","bucket":"docs","size":0,"mod_time":0,"ftype":"object"},)"
            R"({"name":"docs","bucket":"docs","size":18446744073709551615,"mod_time":7,"ftype":"bucket"}])");
}

TEST(RecordsJson, EmptyListsAreBrackets) {
  EXPECT_EQ(to_json_text(std::vector<S3Profile>{}), "[]");
  EXPECT_EQ(to_json_text(std::vector<File>{}), "[]");
}

TEST(RecordsJson, EscapesAndKeepsUtf8) {
  EXPECT_EQ(to_json_text(Payload{"a\"b\\c\n\x01 \xC3\xA9\xE2\x82\xAC"}),
            "{\"message\":\"a\\\"b\\\\c\\n\\u0001 \xC3\xA9\xE2\x82\xAC\"}");
}

TEST(RecordsJson, ResultTextIsEncodedTwiceInsidePayload) {
  const std::string inner = to_json_text(std::vector<S3Profile>{{"default"}});
  // The quotes of the inner text gain a backslash here, which the page's first parse removes
  // again.
  EXPECT_EQ(to_json_text(Payload{inner}), R"({"message":"[{\"name\":\"default\"}]"})");
}

TEST(RecordsJson, InvalidUtf8IsReplacedInsteadOfThrowing) {
  // The single bad byte becomes the three bytes EF BF BD, the UTF-8 form of U+FFFD.
  EXPECT_EQ(to_json_text(Payload{"a\xFF"}), "{\"message\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace quarvix
