// Where the view may go (see navigation_policy.h), carried out on WebKit's
// policy decisions.
#include <fmt/core.h>

#include "app/shell/navigation_policy.h"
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
  const NavigationVerdict verdict = decide_navigation({
      .uri = uri,
      .page_origin = self.origin_,
      .new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
      .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
  });
  switch (verdict) {
    case NavigationVerdict::load: webkit_policy_decision_use(decision); break;
    case NavigationVerdict::open_in_browser:
      webkit_policy_decision_ignore(decision);
      self.open_in_browser(uri);
      break;
    case NavigationVerdict::refuse:
      // A dropped file, data:, javascript:, mailto: or a script's own attempt
      // to leave: the view stays, and the refusal is said where it can be seen.
      webkit_policy_decision_ignore(decision);
      fmt::print(stderr, "refused navigation to {}\n", uri.substr(0, 200));
      break;
  }
  return TRUE;
}

}  // namespace quarvix::shell
