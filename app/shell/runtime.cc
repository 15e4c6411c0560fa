// The event loop glue: start-up of GTK and WebKit, the main loop and the
// signals that end it, work handed to the main thread, and event delivery to
// pages and application listeners.
#include "app/shell/runtime.h"

#include <fmt/core.h>
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "app/event_name.h"
#include "app/page_origin.h"
#include "app/shell/automation.h"
#include "app/shell/bridge_message.h"
#include "app/shell/startup_timeline.h"

namespace quarvix::shell {
namespace {

// Marks the one-shot "first paint" handler so that it can remove itself.
int FIRST_PAINT_TAG = 0;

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

}  // namespace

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

void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

Runtime::Runtime(Builder::Parts& parts, AppConfig config)
    : parts_(parts), config_(std::move(config)), runner_("command-runner") {
  origin_ = config_.dev_url.empty() ? fmt::format("{}://{}", SCHEME, SCHEME_HOST) : origin_of(config_.dev_url);
}

EmitResult Runtime::emit_all(std::string_view event, const Json& payload) {
  return deliver(std::nullopt, event, payload, /*to_app_listeners=*/true);
}

ListenerId Runtime::listen(std::string_view event, EventHandler handler) {
  check_event_name(event);
  std::lock_guard lock(listeners_mutex_);
  const ListenerId id = next_listener_id_++;
  listeners_.emplace(id, Listener{std::string(event), std::make_shared<EventHandler>(std::move(handler))});
  return id;
}

void Runtime::unlisten(ListenerId id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

EmitResult Runtime::deliver(std::optional<std::string> target, std::string_view event, const Json& payload,
                            bool to_app_listeners) {
  check_event_name(event);
  if (target && !has_window(*target)) return std::unexpected(fmt::format("window {} not found", *target));
  on_main_thread([this, target = std::move(target), event = std::string(event), payload, to_app_listeners] {
    deliver_now(target, event, payload, to_app_listeners);
  });
  return {};
}

bool Runtime::has_window(const std::string& label) const {
  for (const auto& window : windows_) {
    if (window->label == label) return true;
  }
  return false;
}

std::string Runtime::title() const { return gtk_window_get_title(GTK_WINDOW(windows_[0]->gtk_window)); }

std::pair<int, int> Runtime::size() const {
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(windows_[0]->gtk_window), &width, &height);
  return {width, height};
}

std::string Runtime::uri() const {
  const char* uri = webkit_web_view_get_uri(windows_[0]->view);
  return uri ? uri : "";
}

EmitResult WindowHandleImpl::emit(std::string_view event, const Json& payload) const {
  return runtime_.deliver(std::nullopt, event, payload, /*to_app_listeners=*/true);
}

EmitResult WindowHandleImpl::emit_to_window(std::string_view event, const Json& payload) const {
  return runtime_.deliver(label_, event, payload, /*to_app_listeners=*/false);
}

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

void Runtime::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window_ptr) {
  auto* window = static_cast<Window*>(window_ptr);
  // A new document (a reload) starts without subscriptions.
  if (event == WEBKIT_LOAD_COMMITTED) {
    window->subscriptions.clear();
    window->committed_once = true;
    startup_mark("page committed");
    // The first draw of the view after that shows the page (the timeline's
    // "first paint").
    g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t*, gpointer) -> gboolean {
                             startup_mark("first paint");
                             g_signal_handlers_disconnect_matched(widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                                                  &FIRST_PAINT_TAG);
                             return FALSE;
                           }),
                           &FIRST_PAINT_TAG);
  }
  // A load that fails before it commits also finishes; only a committed one counts.
  if (event == WEBKIT_LOAD_FINISHED && window->committed_once) startup_mark("page loaded");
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

std::expected<void, std::string> Runtime::start() {
  auto token = make_bridge_token();
  if (!token) return std::unexpected(token.error());
  token_ = std::move(*token);
  // Without a GPU render node (virtual displays, some VMs) WebKit's DMA-BUF
  // renderer draws nothing at all; its shared-memory path draws fine. GTK has
  // no use for GL there either, and its GL set-up (the software rasterizer and
  // LLVM loaded to choose visuals) was the largest step before the window.
  if (!has_render_node()) {
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/FALSE);
    g_setenv("GDK_GL", "disable", /*overwrite=*/FALSE);
  }
  g_set_prgname(config_.identifier.c_str());
  g_set_application_name(config_.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string("cannot open a display (GTK failed to start)"));
  startup_mark("display");

  context_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context_, SCHEME, serve_page_file, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);

  if (config_.automation) {
    enable_automation(context_, config_.product_name, config_.version,
                      [this] { return windows_.empty() ? nullptr : windows_.front()->view; });
  }
  create_window(config_.window);
  startup_mark("window shown");
  if (config_.automation) close_window_with_view(windows_.front()->view, windows_.front()->gtk_window);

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
  // The loop that turned these signals into its end is over: from here a
  // plain kill ends the process again, should the clean-up below stick.
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
  if (parts_.on_exit) parts_.on_exit();
  end_process(0);
}

}  // namespace quarvix::shell
