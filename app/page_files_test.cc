/*
 * Checks the lookup order, the content types and the escape decoding against a small fixed set of
 * files. Each file has its own bytes, so the content served tells which file was picked.
 */
#include "app/page_files.h"

#include <gtest/gtest.h>

namespace quarvix {
namespace {

constexpr PageFile FILES[] = {
    {"/index.html", "<!doctype html>"},
    {"/about.html", "about"},
    {"/app.js", "js"},
    {"/img/logo.SVG", "<svg/>"},
};

TEST(PageFiles, PathThenHtmlThenIndex) {
  struct Case {
    std::string_view path;
    std::string_view served;
    bool notice;
  };
  // The notice is expected whenever the exact path misses, even if a later try succeeds. "/" is no
  // file itself and "/.html" is not either, so it ends at the index page.
  const Case cases[] = {
      {"/app.js", "js", false},       {"/about.html", "about", false},
      {"/about", "about", true},      {"/tables", "<!doctype html>", true},
      {"/", "<!doctype html>", true}, {"/../../etc/passwd", "<!doctype html>", true},  // never the file system
  };
  for (const auto& c : cases) {
    const auto lookup = find_page_file(FILES, c.path);
    ASSERT_NE(lookup.file, nullptr) << c.path;
    EXPECT_EQ(lookup.file->bytes, c.served) << c.path;
    EXPECT_EQ(lookup.notice.has_value(), c.notice) << c.path;
  }
  EXPECT_EQ(*find_page_file(FILES, "/about").notice, "page file /about not found; trying /about.html");
}

TEST(PageFiles, NothingWithoutIndex) {
  // Without an index page all three tries for "/b" miss.
  constexpr PageFile ONLY[] = {{"/a.js", "x"}};
  EXPECT_EQ(find_page_file(ONLY, "/b").file, nullptr);
}

TEST(PageFiles, ContentTypes) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/main.1a2b.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/styles.css"), "text/css; charset=utf-8");
  // The upper-case extension shows that case is ignored.
  EXPECT_EQ(content_type_for("/img/logo.SVG"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/font.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("/favicon.ico"), "image/x-icon");
  EXPECT_EQ(content_type_for("/data.bin"), "application/octet-stream");
  // Ends in "js" but has no dot, so it is an unknown type.
  EXPECT_EQ(content_type_for("/js"), "application/octet-stream");
}

TEST(PageFiles, DecodesEscapes) {
  EXPECT_EQ(decode_request_path("/a%20b%2Fc"), "/a b/c");
  EXPECT_EQ(decode_request_path("/plain"), "/plain");
  // One digit short, while the next case has both characters but no hex digits.
  EXPECT_EQ(decode_request_path("/bad%2"), std::nullopt);
  EXPECT_EQ(decode_request_path("/bad%zz"), std::nullopt);
  EXPECT_EQ(decode_request_path("/nul%00"), std::nullopt);
}

}  // namespace
}  // namespace quarvix
