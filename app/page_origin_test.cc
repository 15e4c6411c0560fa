/*
 * Feeds literal addresses to the origin and link rules and checks each verdict, with no page,
 * network or browser involved.
 */
#include "app/page_origin.h"

#include <gtest/gtest.h>

namespace quarvix {
namespace {

TEST(PageOrigin, OriginOfUris) {
  EXPECT_EQ(origin_of("quarvix://app/index.html"), "quarvix://app");
  EXPECT_EQ(origin_of("HTTP://LocalHost:4200/x?y#z"), "http://localhost:4200");
  // What stands before the "@" is user information, so the host, and with it the origin, is what
  // follows.
  EXPECT_EQ(origin_of("https://evil.example@quarvix.app/"), "https://quarvix.app");
  EXPECT_EQ(origin_of("about:blank"), "");
  EXPECT_EQ(origin_of("file:///etc/passwd"), "");
  EXPECT_EQ(origin_of("://x/"), "");
}

TEST(PageOrigin, SameOriginOnly) {
  const std::string origin = origin_of("quarvix://app/index.html");
  EXPECT_TRUE(is_same_origin("quarvix://app/tables", origin));
  EXPECT_TRUE(is_same_origin("quarvix://app", origin));
  EXPECT_FALSE(is_same_origin("quarvix://app.evil/index.html", origin));
  EXPECT_FALSE(is_same_origin("quarvix://apps/index.html", origin));
  EXPECT_FALSE(is_same_origin("https://app/index.html", origin));
  EXPECT_FALSE(is_same_origin("file:///home/u/drop.txt", origin));
  EXPECT_FALSE(is_same_origin("data:text/html,x", origin));
  // An empty origin matches nothing, so two addresses without an origin are not taken for the same
  // one.
  EXPECT_FALSE(is_same_origin("quarvix://app/", ""));
}

TEST(PageOrigin, OnlyWebLinksLeave) {
  EXPECT_TRUE(opens_in_browser("https://s3.console.aws.amazon.com/s3/buckets/b/k"));
  EXPECT_TRUE(opens_in_browser("HTTP://example.com"));
  EXPECT_FALSE(opens_in_browser("mailto:someone@example.com"));
  // Without "//" the address names no host, so an http scheme alone is not enough.
  EXPECT_FALSE(opens_in_browser("http:no-host"));
  EXPECT_FALSE(opens_in_browser("ftp://example.com/f"));
  EXPECT_FALSE(opens_in_browser("file:///etc/passwd"));
  EXPECT_FALSE(opens_in_browser("javascript:alert(1)"));
  EXPECT_FALSE(opens_in_browser("quarvix://app/x"));
  EXPECT_FALSE(opens_in_browser("https"));
}

}  // namespace
}  // namespace quarvix
