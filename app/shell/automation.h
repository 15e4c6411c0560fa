// Lets WebKit's own WebDriver (WebKitWebDriver) drive the program's window,
// for users' and our own end-to-end tests. Only a program started with
// --automation allows it; the window's view is then created as controlled by
// automation, every session is handed that view, and the window closes when
// a session closes the view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace quarvix::shell {

// Allows automation on `context`. Each session that starts is given the
// application's name and version, and `session_view()` as its browsing
// context (the view must have been created controlled by automation).
void enable_automation(WebKitWebContext* context, std::string name, std::string version,
                       std::function<WebKitWebView*()> session_view);

// A view's "close" request (a session closing its window) closes `window`.
void close_window_with_view(WebKitWebView* view, GtkWidget* window);

}  // namespace quarvix::shell
