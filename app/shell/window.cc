// The window: its GTK settings, the web view with its settings and bridge
// script, and the default menu.
#include <fmt/core.h>

#include <string>

#include "app/shell/app_icon.h"
#include "app/shell/bridge_script.h"
#include "app/shell/runtime.h"

namespace quarvix::shell {

// Needs window.gtk_window and window.view to be set already: the menu callbacks receive these raw
// pointers as their signal data, and no reference is taken for them here.
GtkWidget* Runtime::build_menu_bar(const Menu& menu, Window& window) {
  GtkWidget* bar = gtk_menu_bar_new();
  // Returns the inner menu and not the bar's item, since that is where callers append their
  // entries.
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
    return item;
  };
  // The window's accelerators: GTK tries them before the focused widget sees
  // the key, so they work while the page has the focus too, and the menu shows
  // them beside their items.
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window.gtk_window), accelerators);
  g_object_unref(accelerators);  // the window keeps it
  GtkWidget* app_menu = add_submenu(menu.title.c_str());
  GtkWidget* close =
      add_item(app_menu, "Close Window", G_CALLBACK(+[](GtkMenuItem*, gpointer w) { gtk_window_close(GTK_WINDOW(w)); }),
               window.gtk_window);
  // The raw pointer is still good after the unref above, because the window holds its own
  // reference to the group.
  gtk_widget_add_accelerator(close, "activate", accelerators, GDK_KEY_w, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
  // Quit leaves the main loop directly. Close Window instead asks the window to close, and the
  // "destroy" handler set in create_window then ends the loop.
  GtkWidget* quit = add_item(app_menu, "Quit", G_CALLBACK(+[](GtkMenuItem*, gpointer) { gtk_main_quit(); }), nullptr);
  gtk_widget_add_accelerator(quit, "activate", accelerators, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);

  GtkWidget* edit = add_submenu("Edit");
  // Static storage matters: the items keep bare pointers to these command names and use them long
  // after this function has returned.
  static constexpr std::pair<const char*, const char*> EDIT_COMMANDS[] = {
      {"Undo", WEBKIT_EDITING_COMMAND_UNDO},   {"Redo", WEBKIT_EDITING_COMMAND_REDO},
      {"Cut", WEBKIT_EDITING_COMMAND_CUT},     {"Copy", WEBKIT_EDITING_COMMAND_COPY},
      {"Paste", WEBKIT_EDITING_COMMAND_PASTE}, {"Select All", WEBKIT_EDITING_COMMAND_SELECT_ALL},
  };
  for (const auto& [label, command] : EDIT_COMMANDS) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    // A signal handler gets a single data pointer, which the view takes up, so the command name
    // travels on the item itself. The const_cast only satisfies the gpointer parameter; the text
    // is read and not written.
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
             // The GdkWindow is null until the widget is realized; that counts as not full screen,
             // so the toggle then asks for full screen.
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
  // Injection at document start puts the bridge in place before the page's own scripts run. Only
  // the top frame gets it, so embedded frames do not receive the token through this script.
  WebKitUserScript* bridge = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  // Connected before the handler is registered, so that no message can arrive without a receiver.
  // The detail after "::" must be the same name that is registered below.
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + BRIDGE_HANDLER).c_str(),
                   G_CALLBACK(on_script_message), &window);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, BRIDGE_HANDLER, nullptr);

  // A view driven by WebDriver must be marked so from its creation.
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                   "is-controlled-by-automation", gboolean(config_.automation), nullptr));
  // The view holds its own reference to the content manager, so the one from its creation is given
  // up here.
  g_object_unref(content);
  g_object_set_data(G_OBJECT(view), "quarvix-runtime", this);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // The web inspector is offered only when the page comes from a development URL.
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

// Signal handlers are given the address of the Window while it is still being built. It lives on
// the heap, so moving the unique_ptr into windows_ at the end leaves that address unchanged.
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
  // Whichever way the window is destroyed, the main loop ends with it.
  g_signal_connect(window->gtk_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

  // The load starts the web process, the longest step of the start: first,
  // so that the icon, the menu and the window's first layout overlap it.
  window->view = create_view(*window);
  const std::string url = config_.dev_url.empty() ? fmt::format("{}://{}/{}", SCHEME, SCHEME_HOST, config.entry)
                                                  : config_.dev_url + config.entry;
  webkit_web_view_load_uri(window->view, url.c_str());

  set_window_icon(gtk_window);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The menu bar keeps its natural height, while the view below expands into all the remaining
  // space. Without a menu the view fills the window alone.
  if (parts_.menu) gtk_box_pack_start(GTK_BOX(box), build_menu_bar(*parts_.menu, *window), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(window->view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window->gtk_window), box);
  // Widgets start hidden in GTK 3, so show_all is needed for the box, menu and view as well as the
  // window. The focus setting counts only for a visible window.
  if (config.visible) {
    gtk_widget_show_all(window->gtk_window);
    if (config.focus) gtk_window_present(gtk_window);
  }
  windows_.push_back(std::move(window));
}

}  // namespace quarvix::shell
