// Where the view may go. The view shows the program's own origin and nothing
// else; a web link the user clicked is handed to the user's browser. Anything
// a page script starts on its own, and every other scheme (mailto, file, data,
// javascript, a custom handler), goes nowhere.
#pragma once

#include <string_view>

namespace quarvix::shell {

enum class NavigationVerdict {
  load,             // the view follows it
  open_in_browser,  // the view stays; the user's browser gets the link
  refuse,           // the view stays; nothing else happens
};

struct NavigationRequest {
  std::string_view uri;
  std::string_view page_origin;  // the program's own origin
  bool new_window = false;       // target="_blank", window.open
  bool user_gesture = false;     // started by the user's click or key press
};

NavigationVerdict decide_navigation(const NavigationRequest& request);

}  // namespace quarvix::shell
