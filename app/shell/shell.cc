#include "app/shell/shell.h"

#include <fmt/core.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/event_name.h"
#include "app/page_origin.h"
#include "app/serial_runner.h"
#include "app/shell/bridge_script.h"
#include "engine/common/assert.h"

namespace quarvix::shell {
namespace {

constexpr const char* SCHEME = "quarvix";
constexpr const char* SCHEME_HOST = "app";

// Runs `task` on the main thread, from any thread.
void on_main_thread(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool has_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (dir == nullptr) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) found = true;
  }
  g_dir_close(dir);
  return found;
}

[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // The shell ends the process directly: nothing behind the window is torn
  // down (the search manager lives for the process).
  _exit(code);
}

}  // namespace

Menu default_menu(std::string title) { return Menu{std::move(title)}; }

struct Builder::Parts {
  CommandHandler handler;
  ManagedState state;
  SetupHook setup;
  std::optional<Menu> menu;
  std::function<void(LoadedWindow&)> on_first_load;
  std::function<void()> on_exit;
};

namespace {

class Runtime;

// One window with its view and the events its page subscribed to.
struct Window {
  std::string label;
  GtkWidget* gtk_window = nullptr;
  WebKitWebView* view = nullptr;
  // Page subscriptions: event name -> number of listeners. Main thread only.
  std::unordered_map<std::string, int> subscriptions;
  bool loaded_once = false;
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
  Runtime(Builder::Parts& parts, AppConfig config)
      : parts_(parts), config_(std::move(config)), runner_("command-runner") {
    char* token = g_uuid_string_random();
    token_ = token;
    g_free(token);
    origin_ = config_.dev_url.empty() ? fmt::format("{}://{}", SCHEME, SCHEME_HOST) : origin_of(config_.dev_url);
  }

  std::expected<void, std::string> start();

  // AppHandle
  EmitResult emit_all(std::string_view event, const Json& payload) override {
    return deliver(std::nullopt, event, payload, /*to_app_listeners=*/true);
  }
  ListenerId listen(std::string_view event, EventHandler handler) override {
    check_event_name(event);
    std::lock_guard lock(listeners_mutex_);
    const ListenerId id = next_listener_id_++;
    listeners_.emplace(id, Listener{std::string(event), std::make_shared<EventHandler>(std::move(handler))});
    return id;
  }
  void unlisten(ListenerId id) override {
    std::lock_guard lock(listeners_mutex_);
    listeners_.erase(id);
  }

  // Any thread. `target` = one window's label, or every window.
  EmitResult deliver(std::optional<std::string> target, std::string_view event, const Json& payload,
                     bool to_app_listeners) {
    check_event_name(event);
    if (target && !has_window(*target)) return std::unexpected(fmt::format("window {} not found", *target));
    on_main_thread([this, target = std::move(target), event = std::string(event), payload, to_app_listeners] {
      deliver_now(target, event, payload, to_app_listeners);
    });
    return {};
  }

  // LoadedWindow (the first window)
  std::string title() const override { return gtk_window_get_title(GTK_WINDOW(windows_[0]->gtk_window)); }
  std::pair<int, int> size() const override {
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(windows_[0]->gtk_window), &width, &height);
    return {width, height};
  }
  std::string uri() const override {
    const char* uri = webkit_web_view_get_uri(windows_[0]->view);
    return uri ? uri : "";
  }
  void run_async_script(std::string body, std::function<void(std::expected<std::string, std::string>)> done) override;
  AppHandle& app() override { return *this; }
  [[noreturn]] void exit(int code) override { end_process(code); }

 private:
  struct Listener {
    std::string event;
    std::shared_ptr<EventHandler> handler;  // shared with a delivery in progress
  };

  bool has_window(const std::string& label) const {
    for (const auto& window : windows_) {
      if (window->label == label) return true;
    }
    return false;
  }

  void deliver_now(const std::optional<std::string>& target, const std::string& event, const Json& payload,
                   bool to_app_listeners);
  void create_window(const WindowConfig& config);
  GtkWidget* build_menu_bar(const Menu& menu, Window& window);
  WebKitWebView* create_view(Window& window);

  // Signal handlers.
  static void serve_page_file(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer window);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window);

  void handle_message(Window& window, JSCValue* message, WebKitScriptMessageReply* reply);
  void open_in_browser(const std::string& uri);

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

EmitResult WindowHandleImpl::emit(std::string_view event, const Json& payload) const {
  return runtime_.deliver(std::nullopt, event, payload, /*to_app_listeners=*/true);
}

EmitResult WindowHandleImpl::emit_to_window(std::string_view event, const Json& payload) const {
  return runtime_.deliver(label_, event, payload, /*to_app_listeners=*/false);
}

// Replies to one page message later, on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void resolve(const Json& value) {
    const std::string text = to_json_text(value);
    JSCValue* js = jsc_value_new_from_json(context, text.c_str());
    webkit_script_message_reply_return_value(reply, js);
    g_object_unref(js);
  }
  void reject(const std::string& message) { webkit_script_message_reply_return_error_message(reply, message.c_str()); }
};

// The reply of one invocation until the command answers, from whichever
// thread. The page's reply object is touched and released on the main thread
// only, also when a command never answers.
struct ReplySlot {
  std::atomic<std::shared_ptr<PendingReply>> pending;
  ~ReplySlot() {
    if (auto unanswered = pending.exchange(nullptr)) on_main_thread([unanswered = std::move(unanswered)] {});
  }
};

void Runtime::deliver_now(const std::optional<std::string>& target, const std::string& event, const Json& payload,
                          bool to_app_listeners) {
  const std::string text = to_json_text(payload);
  for (auto& window : windows_) {
    if (target && window->label != *target) continue;
    const auto it = window->subscriptions.find(event);
    if (it == window->subscriptions.end() || it->second <= 0) continue;
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(text.c_str()));
    webkit_web_view_call_async_javascript_function(
        window->view, "window.__quarvixDispatch__ && window.__quarvixDispatch__(event, payload);", -1,
        g_variant_builder_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  if (!to_app_listeners) return;
  std::vector<std::shared_ptr<EventHandler>> handlers;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [id, listener] : listeners_) {
      if (listener.event == event) handlers.push_back(listener.handler);
    }
  }
  // Called without the lock, so a handler may listen or unlisten.
  for (const auto& handler : handlers) (*handler)(Event{event, payload});
}

void Runtime::serve_page_file(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto& self = *static_cast<Runtime*>(self_ptr);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const auto path = decode_request_path(webkit_uri_scheme_request_get_path(request));
  PageLookup lookup;
  if (is_same_origin(uri, self.origin_) && path && !path->empty() && path->front() == '/') {
    lookup = find_page_file(self.config_.page_files, *path);
    if (lookup.notice) fmt::print(stderr, "{}\n", *lookup.notice);
  }
  static constexpr char NOT_FOUND[] = "not found";
  const std::string_view body = lookup.file ? lookup.file->bytes : std::string_view(NOT_FOUND);
  // The bytes are embedded in the program: the stream need not copy or free them.
  GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, lookup.file ? 200 : 404, lookup.file ? "OK" : "Not Found");
  const std::string content_type =
      lookup.file ? std::string(content_type_for(lookup.file->path)) : "text/plain; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // Given headers replace the content type set above, so it goes in them too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(CONTENT_SECURITY_POLICY).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean Runtime::on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer window_ptr) {
  auto* window = static_cast<Window*>(window_ptr);
  auto* self = static_cast<Runtime*>(g_object_get_data(G_OBJECT(window->view), "quarvix-runtime"));
  self->handle_message(*window, message, reply);
  return TRUE;
}

void Runtime::handle_message(Window& window, JSCValue* message, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  char* text = jsc_value_to_json(message, 0);
  Json json = Json::parse(text ? text : "", nullptr, /*allow_exceptions=*/false);
  g_free(text);

  // Only the program's own page, which alone got the bridge and its token,
  // may speak to the backend.
  const char* page_uri = webkit_web_view_get_uri(window.view);
  const bool from_page = page_uri != nullptr && is_same_origin(page_uri, origin_) && json.is_object() &&
                         json.value("token", std::string()) == token_;
  if (!from_page) {
    pending->reject("refused: only the program's own page may invoke commands");
    return;
  }
  const std::string kind = json.value("kind", std::string());
  if (kind == "invoke") {
    if (!json.contains("command") || !json["command"].is_string()) {
      pending->reject("invoke needs a command name");
      return;
    }
    if (!parts_.handler) {
      pending->reject("no command handler is installed");
      return;
    }
    auto handle = std::make_shared<const WindowHandleImpl>(*this, window.label);
    auto slot = std::make_shared<ReplySlot>();
    slot->pending = std::move(pending);
    Responder respond = [slot](CommandReply result) {
      auto answer = slot->pending.exchange(nullptr);
      if (!answer) return;  // answered already
      on_main_thread([answer = std::move(answer), result = std::move(result)] {
        result ? answer->resolve(*result) : answer->reject(result.error());
      });
    };
    runner_.post([this, handle, respond = std::move(respond), command = json["command"].get<std::string>(),
                  args = json.contains("args") ? json["args"] : Json::object()]() mutable {
      parts_.handler(CommandRequest{command, args, handle, parts_.state, std::move(respond)});
    });
    return;
  }
  const std::string event = json.contains("event") && json["event"].is_string() ? json["event"].get<std::string>() : "";
  // A bad name from the page is the page's mistake: refused, not fatal.
  if (!is_valid_event_name(event) || event.empty()) {
    pending->reject("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    return;
  }
  if (kind == "listen") {
    ++window.subscriptions[event];
    pending->resolve(nullptr);
  } else if (kind == "unlisten") {
    if (auto it = window.subscriptions.find(event); it != window.subscriptions.end() && --it->second <= 0) {
      window.subscriptions.erase(it);
    }
    pending->resolve(nullptr);
  } else if (kind == "emit") {
    deliver_now(std::nullopt, event, json.contains("payload") ? json["payload"] : Json(nullptr), true);
    pending->resolve(nullptr);
  } else {
    pending->reject("unknown message kind");
  }
}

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

void Runtime::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window_ptr) {
  auto* window = static_cast<Window*>(window_ptr);
  // A new document (a reload) starts without subscriptions.
  if (event == WEBKIT_LOAD_COMMITTED) window->subscriptions.clear();
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* self = static_cast<Runtime*>(g_object_get_data(G_OBJECT(window->view), "quarvix-runtime"));
  if (window->loaded_once) return;
  window->loaded_once = true;
  if (!self->first_load_seen_ && self->parts_.on_first_load) {
    self->first_load_seen_ = true;
    self->parts_.on_first_load(*self);
  }
}

void Runtime::run_async_script(std::string body, std::function<void(std::expected<std::string, std::string>)> done) {
  auto* callback = new std::function<void(std::expected<std::string, std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      windows_[0]->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::expected<std::string, std::string>)>> done(
            static_cast<std::function<void(std::expected<std::string, std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value == nullptr) {
          std::string message = error ? error->message : "unknown error";
          g_clear_error(&error);
          (*done)(std::unexpected(message));
          return;
        }
        char* json = jsc_value_to_json(value, 0);
        std::string text = json ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*done)(std::move(text));
      },
      callback);
}

GtkWidget* Runtime::build_menu_bar(const Menu& menu, Window& window) {
  GtkWidget* bar = gtk_menu_bar_new();
  auto add_submenu = [&](const char* title) {
    GtkWidget* item = gtk_menu_item_new_with_label(title);
    GtkWidget* submenu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    return submenu;
  };
  auto add_item = [](GtkWidget* submenu, const char* label, GCallback callback, gpointer data) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    g_signal_connect(item, "activate", callback, data);
    gtk_menu_shell_append(GTK_MENU_SHELL(submenu), item);
  };
  GtkWidget* app_menu = add_submenu(menu.title.c_str());
  add_item(app_menu, "Close Window", G_CALLBACK(+[](GtkMenuItem*, gpointer w) { gtk_window_close(GTK_WINDOW(w)); }),
           window.gtk_window);
  add_item(app_menu, "Quit", G_CALLBACK(+[](GtkMenuItem*, gpointer) { gtk_main_quit(); }), nullptr);

  GtkWidget* edit = add_submenu("Edit");
  static constexpr std::pair<const char*, const char*> EDIT_COMMANDS[] = {
      {"Undo", WEBKIT_EDITING_COMMAND_UNDO},   {"Redo", WEBKIT_EDITING_COMMAND_REDO},
      {"Cut", WEBKIT_EDITING_COMMAND_CUT},     {"Copy", WEBKIT_EDITING_COMMAND_COPY},
      {"Paste", WEBKIT_EDITING_COMMAND_PASTE}, {"Select All", WEBKIT_EDITING_COMMAND_SELECT_ALL},
  };
  for (const auto& [label, command] : EDIT_COMMANDS) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    g_object_set_data(G_OBJECT(item), "quarvix-command", const_cast<char*>(command));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer view) {
                       webkit_web_view_execute_editing_command(
                           WEBKIT_WEB_VIEW(view),
                           static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quarvix-command")));
                     }),
                     window.view);
    gtk_menu_shell_append(GTK_MENU_SHELL(edit), item);
  }

  GtkWidget* view_menu = add_submenu("View");
  add_item(view_menu, "Toggle Full Screen", G_CALLBACK(+[](GtkMenuItem*, gpointer w) {
             GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
             const bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
             full ? gtk_window_unfullscreen(GTK_WINDOW(w)) : gtk_window_fullscreen(GTK_WINDOW(w));
           }),
           window.gtk_window);
  add_item(view_menu, "Minimize", G_CALLBACK(+[](GtkMenuItem*, gpointer w) { gtk_window_iconify(GTK_WINDOW(w)); }),
           window.gtk_window);
  return bar;
}

WebKitWebView* Runtime::create_view(Window& window) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // WebKit's injection patterns carry no port; the origin check on every
  // message (port included) stays exact.
  std::string allow = origin_;
  if (const size_t port = allow.rfind(':'); port > allow.find("://") + 2) allow.resize(port);
  allow += "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  const std::string script = bridge_script(token_);
  WebKitUserScript* bridge = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + BRIDGE_HANDLER).c_str(),
                   G_CALLBACK(on_script_message), &window);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, BRIDGE_HANDLER, nullptr);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_set_data(G_OBJECT(view), "quarvix-runtime", this);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, !config_.dev_url.empty());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (config_.console_messages_to_stderr) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &window);
  // New windows are never created; links to other sites were handed on above.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  return view;
}

void Runtime::create_window(const WindowConfig& config) {
  auto window = std::make_unique<Window>();
  window->label = config.label;
  window->gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window->gtk_window);
  gtk_window_set_title(gtk_window, config.title.c_str());
  gtk_window_set_default_size(gtk_window, config.width, config.height);
  gtk_window_set_resizable(gtk_window, config.resizable);
  gtk_window_set_decorated(gtk_window, config.decorations);
  gtk_window_set_role(gtk_window, config.label.c_str());
  if (config.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  g_signal_connect(window->gtk_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

  window->view = create_view(*window);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  if (parts_.menu) gtk_box_pack_start(GTK_BOX(box), build_menu_bar(*parts_.menu, *window), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(window->view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window->gtk_window), box);

  const std::string url = config_.dev_url.empty() ? fmt::format("{}://{}/{}", SCHEME, SCHEME_HOST, config.entry)
                                                  : config_.dev_url + config.entry;
  webkit_web_view_load_uri(window->view, url.c_str());
  if (config.visible) {
    gtk_widget_show_all(window->gtk_window);
    if (config.focus) gtk_window_present(gtk_window);
  }
  windows_.push_back(std::move(window));
}

std::expected<void, std::string> Runtime::start() {
  // Without a GPU render node (virtual displays, some VMs) WebKit's DMA-BUF
  // renderer draws nothing at all; its shared-memory path draws fine.
  if (!has_render_node()) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/FALSE);
  g_set_prgname(config_.identifier.c_str());
  g_set_application_name(config_.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string("cannot open a display (GTK failed to start)"));

  context_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context_, SCHEME, serve_page_file, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);

  create_window(config_.window);

  if (parts_.setup) {
    if (auto ready = parts_.setup(*this); !ready) return std::unexpected("setup failed: " + ready.error());
  }
  // A termination request ends the loop like closing the window.
  g_unix_signal_add(
      SIGTERM,
      +[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  g_unix_signal_add(
      SIGINT,
      +[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  if (parts_.on_exit) parts_.on_exit();
  end_process(0);
}

}  // namespace

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

ManagedState& Builder::state() { return parts_->state; }

Builder& Builder::invoke_handler(CommandHandler handler) {
  parts_->handler = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  parts_->setup = std::move(hook);
  return *this;
}

Builder& Builder::menu(Menu menu) {
  parts_->menu = std::move(menu);
  return *this;
}

Builder& Builder::on_first_load(std::function<void(LoadedWindow&)> hook) {
  parts_->on_first_load = std::move(hook);
  return *this;
}

Builder& Builder::on_exit(std::function<void()> hook) {
  parts_->on_exit = std::move(hook);
  return *this;
}

std::expected<void, std::string> Builder::run(AppConfig config) {
  // Lives until the process ends: the loop's callbacks refer to it.
  auto* runtime = new Runtime(*parts_, std::move(config));
  return runtime->start();
}

}  // namespace quarvix::shell
