/*
 * Runs a table of addresses, each with its new-window and click flags, through decide_navigation
 * against one fixed page origin and compares the verdicts.
 */
#include "app/shell/navigation_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace quarvix::shell {
namespace {

TEST(NavigationPolicy, OnlyClickedWebLinksLeaveAndOnlyOurOriginLoads) {
  constexpr std::string_view ORIGIN = "quarvix://app";
  using enum NavigationVerdict;
  struct Case {
    std::string uri;
    bool new_window;
    bool user_gesture;
    NavigationVerdict expected;
  };
  const Case cases[] = {
      {"quarvix://app/index.html", false, false, load},
      {"quarvix://app/tables", false, true, load},
      {"quarvix://app/index.html", true, true, refuse},
      {"https://s3.console.aws.amazon.com/s3/buckets/b", false, true, open_in_browser},
      {"https://s3.console.aws.amazon.com/s3/buckets/b", true, true, open_in_browser},
      {"HTTP://example.com/", true, true, open_in_browser},
      // A script without the user's click opens nothing.
      {"https://example.com/", false, false, refuse},
      {"https://example.com/", true, false, refuse},
      // Other schemes never leave, clicked or not.
      {"mailto:someone@example.com", false, true, refuse},
      {"mailto:someone@example.com", true, true, refuse},
      {"file:///etc/passwd", false, true, refuse},
      {"javascript:alert(1)", false, true, refuse},
      {"data:text/html,<p>x", false, true, refuse},
      {"ftp://example.com/f", false, true, refuse},
      {"ms-settings:privacy", false, true, refuse},
      {"http:no-host", false, true, refuse},
      {"https://", false, true, refuse},
      {"quarvix://app.evil/index.html", false, true, refuse},
      {"", false, true, refuse},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message; EXPECT_EQ does not stop the loop, so one run reports
    // every wrong row.
    SCOPED_TRACE(c.uri + (c.new_window ? " new window" : "") + (c.user_gesture ? " clicked" : ""));
    EXPECT_EQ(decide_navigation({c.uri, ORIGIN, c.new_window, c.user_gesture}), c.expected);
  }
}

}  // namespace
}  // namespace quarvix::shell
