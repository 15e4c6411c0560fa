/*
 * Runs ASCII lowering over a table of inputs and compares the exact bytes that print_line leaves
 * on standard output.
 */
#include "app/base/ascii.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/base/stdout_line.h"

namespace quarvix {
namespace {

TEST(AsciiLower, LowersOnlyAsciiLetters) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The characters in "[@`{]" are the direct neighbours of A, Z, a and z in ASCII, so a range
  // check that is off by one would change them.
  for (const Case& c : {Case{"HTTPS", "https"}, Case{"S3.EU-West-1.AmazonAWS.com", "s3.eu-west-1.amazonaws.com"},
                        Case{"Virtual", "virtual"}, Case{"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},
                        Case{"[@`{]", "[@`{]"}, Case{"", ""}}) {
    EXPECT_EQ(ascii_lower(c.in), c.out) << c.in;
  }
}

TEST(PrintLine, WritesTheLineAndALineFeed) {
  ::testing::internal::CaptureStdout();
  print_line("Name: a, Date: x");
  print_line("");
  print_line(std::string_view("nul\0inside", 10));
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string("Name: a, Date: x\n\nnul\0inside\n", 29));
}

}  // namespace
}  // namespace quarvix
