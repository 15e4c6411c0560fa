/*
 * Opens a WebKit context to WebDriver sessions and gives them a view the caller supplies. One heap
 * record, made in enable_automation, travels as signal data from the context's handler to each
 * session's handler. The view is therefore looked up when a session asks for it, not at set-up.
 */
#include "app/shell/automation.h"

#include <fmt/core.h>

#include <cstdio>

namespace quarvix::shell {
namespace {

struct AutomationIdentity {
  std::string name;
  std::string version;
  // Runs at each create-web-view signal, so what it captures must stay valid that long.
  std::function<WebKitWebView*()> session_view;
};

// "0.1.0" -> 0, 1, 0; what cannot be read counts as 0.
void parse_version(const std::string& text, guint64& major, guint64& minor, guint64& micro) {
  unsigned a = 0, b = 0, c = 0;
  // Reading stops at the first mismatch and leaves the rest at 0: "2.5-rc1" gives 2, 5, 0, and
  // "v1.2" gives 0, 0, 0.
  std::sscanf(text.c_str(), "%u.%u.%u", &a, &b, &c);
  major = a;
  minor = b;
  micro = c;
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer identity_ptr) {
  auto* identity = static_cast<AutomationIdentity*>(identity_ptr);
  WebKitWebView* view = identity->session_view();
  // Control by automation is fixed when a view is constructed, so it can only be checked here.
  if (view == nullptr || !webkit_web_view_is_controlled_by_automation(view)) {
    std::fputs("automation: no view controlled by automation to hand to the session\n", stderr);
    return nullptr;
  }
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer identity_ptr) {
  auto* identity = static_cast<AutomationIdentity*>(identity_ptr);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, identity->name.c_str());
  guint64 major = 0, minor = 0, micro = 0;
  parse_version(identity->version, major, minor, micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), identity);
  std::fprintf(stderr, "automation: session %s started\n", webkit_automation_session_get_id(session));
}

}  // namespace

void enable_automation(WebKitWebContext* context, std::string name, std::string version,
                       std::function<WebKitWebView*()> session_view) {
  // Lives as long as the context, which lives for the process.
  auto* identity = new AutomationIdentity{std::move(name), std::move(version), std::move(session_view)};
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), identity);
}

void close_window_with_view(WebKitWebView* view, GtkWidget* window) {
  // The window is held without a reference and must still exist when the view emits "close".
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_window_close(GTK_WINDOW(w)); }),
                   window);
}

}  // namespace quarvix::shell
