// Where the view may go: only within the program's own origin. Everything
// else stays out of the view, and web links are handed to the user's browser.
#include <fmt/core.h>

#include "app/page_origin.h"
#include "app/shell/runtime.h"

namespace quarvix::shell {

void Runtime::open_in_browser(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    fmt::print(stderr, "could not open {} in the default browser: {}\n", uri, error ? error->message : "");
    g_clear_error(&error);
  }
}

gboolean Runtime::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self_ptr) {
  auto& self = *static_cast<Runtime*>(self_ptr);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the default handling
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_same_origin(uri, self.origin_)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else stays out of the view: web links go to the user's
  // browser; anything else (a dropped file, data:, javascript:) goes nowhere.
  webkit_policy_decision_ignore(decision);
  if (opens_in_browser(uri)) self.open_in_browser(uri);
  return TRUE;
}

}  // namespace quarvix::shell
