#include "app/shell/navigation_policy.h"

#include "app/page_origin.h"

namespace quarvix::shell {

NavigationVerdict decide_navigation(const NavigationRequest& request) {
  if (is_same_origin(request.uri, request.page_origin)) {
    // The one window shows the one page: a second window of our own is never made.
    return request.new_window ? NavigationVerdict::refuse : NavigationVerdict::load;
  }
  // A page script alone never starts a program on the desktop.
  if (request.user_gesture && opens_in_browser(request.uri)) return NavigationVerdict::open_in_browser;
  return NavigationVerdict::refuse;
}

}  // namespace quarvix::shell
