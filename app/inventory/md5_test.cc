#include "app/inventory/md5.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quarvix::inventory {
namespace {

// Known answers, so that the report tests (which compute checksums with the
// same class) cannot agree with a wrong digest.
TEST(Md5, KnownDigestsWhateverThePieces) {
  struct Case {
    std::string_view text;
    std::string_view digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
  };
  for (const auto& c : cases) {
    Md5 whole;
    whole.update(c.text);
    EXPECT_EQ(whole.hex_digest(), c.digest) << c.text;
    Md5 pieces;
    for (char byte : c.text) pieces.update(std::string_view(&byte, 1));
    EXPECT_EQ(pieces.hex_digest(), c.digest) << c.text;
  }
}

}  // namespace
}  // namespace quarvix::inventory
