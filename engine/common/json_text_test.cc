#include "engine/common/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace lumidex {
namespace {

// What the JSON library writes for `text` (the bytes stored files hold).
std::string library_dump(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(AppendAsciiJsonString, EveryAsciiByteAsTheLibraryWritesIt) {
  for (int byte = 0; byte < 0x80; ++byte) {
    const std::string text = "a" + std::string(1, static_cast<char>(byte)) + "z";
    std::string out = "prefix";
    ASSERT_TRUE(append_ascii_json_string(out, text)) << byte;
    EXPECT_EQ(out, "prefix" + library_dump(text)) << "byte " << byte;
  }
}

TEST(AppendAsciiJsonString, Strings) {
  const char* const cases[] = {
      "",
      "meta.json",
      "0a1b2c3d4e5f60718293a4b5c6d7e8f9.idx",
      R"(quote " and backslash \ and slash /)",
      "tab\tnewline\ncarriage\rbell\x07"
      "del\x7f",
  };
  for (const char* text : cases) {
    std::string out;
    ASSERT_TRUE(append_ascii_json_string(out, text)) << text;
    EXPECT_EQ(out, library_dump(text)) << text;
  }
  std::string out;
  const std::string with_nul("nul\0inside", 10);
  ASSERT_TRUE(append_ascii_json_string(out, with_nul));
  EXPECT_EQ(out, library_dump(with_nul));
}

// Beyond ASCII the library validates (and may replace) bytes: the helper
// declines and leaves what was written before untouched.
TEST(AppendAsciiJsonString, DeclinesNonAsciiAndLeavesTheOutputAsItWas) {
  for (std::string_view text : {"caf\xc3\xa9", "\xff", "ok\x80", "\xe2\x82\xac euro"}) {
    std::string out = "[\"kept\",";
    EXPECT_FALSE(append_ascii_json_string(out, text));
    EXPECT_EQ(out, "[\"kept\",");
  }
}

}  // namespace
}  // namespace lumidex
