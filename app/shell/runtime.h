// Inside the shell: the running application (`Runtime`) and its windows.
// Its members are defined by job, one file each:
//   runtime.cc      the event loop glue: start-up, the main thread, emission
//   window.cc       the window, its view, settings and menu
//   page_server.cc  answers the page's own scheme from the embedded files
//   bridge.cc       messages from the page: checks, commands, subscriptions
//   navigation.cc   where the view may go, and what leaves for the browser
// Only this folder includes it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/base/serial_runner.h"
#include "app/shell/shell.h"

namespace quarvix::shell {

inline constexpr const char* SCHEME = "quarvix";
inline constexpr const char* SCHEME_HOST = "app";

// Runs `task` on the main thread, from any thread.
void on_main_thread(std::function<void()> task);

// Ends the process at once: nothing behind the window is torn down (the search
// manager lives for the process).
[[noreturn]] void end_process(int code);

struct Builder::Parts {
  CommandHandler handler;
  ManagedState state;
  SetupHook setup;
  std::optional<Menu> menu;
  std::function<void(LoadedWindow&)> on_first_load;
  std::function<void()> on_exit;
};

class Runtime;

// One window with its view and the events its page subscribed to.
struct Window {
  std::string label;
  GtkWidget* gtk_window = nullptr;
  WebKitWebView* view = nullptr;
  // Page subscriptions: event name -> number of listeners. Main thread only.
  std::unordered_map<std::string, int> subscriptions;
  bool loaded_once = false;
  bool committed_once = false;
};

class WindowHandleImpl final : public WindowHandle {
 public:
  WindowHandleImpl(Runtime& runtime, std::string label) : runtime_(runtime), label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  EmitResult emit(std::string_view event, const Json& payload) const override;
  EmitResult emit_to_window(std::string_view event, const Json& payload) const override;

 private:
  Runtime& runtime_;
  std::string label_;
};

class Runtime final : public AppHandle, public LoadedWindow {
 public:
  Runtime(Builder::Parts& parts, AppConfig config);

  std::expected<void, std::string> start();

  // AppHandle
  EmitResult emit_all(std::string_view event, const Json& payload) override;
  ListenerId listen(std::string_view event, EventHandler handler) override;
  void unlisten(ListenerId id) override;

  // Any thread. `target` = one window's label, or every window.
  EmitResult deliver(std::optional<std::string> target, std::string_view event, const Json& payload,
                     bool to_app_listeners);

  // LoadedWindow (the first window)
  std::string title() const override;
  std::pair<int, int> size() const override;
  std::string uri() const override;
  void run_async_script(std::string body, std::function<void(std::expected<std::string, std::string>)> done) override;
  AppHandle& app() override { return *this; }
  [[noreturn]] void exit(int code) override { end_process(code); }

 private:
  struct Listener {
    std::string event;
    std::shared_ptr<EventHandler> handler;  // shared with a delivery in progress
  };

  bool has_window(const std::string& label) const;
  void deliver_now(const std::optional<std::string>& target, const std::string& event, const Json& payload,
                   bool to_app_listeners);

  // window.cc
  void create_window(const WindowConfig& config);
  GtkWidget* build_menu_bar(const Menu& menu, Window& window);
  WebKitWebView* create_view(Window& window);

  // page_server.cc
  static void serve_page_file(WebKitURISchemeRequest* request, gpointer self);

  // bridge.cc
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer window);
  void handle_message(Window& window, JSCValue* message, WebKitScriptMessageReply* reply);

  // navigation.cc
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  void open_in_browser(const std::string& uri);

  // runtime.cc
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window);

  Builder::Parts& parts_;
  AppConfig config_;
  std::string token_;
  std::string origin_;
  WebKitWebContext* context_ = nullptr;
  std::vector<std::unique_ptr<Window>> windows_;  // created by start(), then fixed
  bool first_load_seen_ = false;

  // Guards `listeners_` and `next_listener_id_`.
  std::mutex listeners_mutex_;
  std::map<ListenerId, Listener> listeners_;
  ListenerId next_listener_id_ = 1;

  SerialRunner runner_;
};

}  // namespace quarvix::shell
