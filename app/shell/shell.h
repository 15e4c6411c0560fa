// Our webview application shell: one GTK 3 window hosting a WebKitGTK 4.1
// view, the page files embedded into the program, command invocation and
// named events between the page and the backend, managed state, a setup hook
// and the default menu. Only this folder includes GTK or WebKit; this header
// does not, so callers stay free of them.
//
// Threads: `run` and every GTK call stay on the main thread. Commands run one
// at a time, in the order they arrive, on the "command-runner" thread, so that
// a long command leaves the window painting; their replies go back to the page
// through the main loop. Emission is allowed from any thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "app/managed_state.h"
#include "app/page_files.h"
#include "app/shell_api.h"

namespace quarvix::shell {

struct WindowConfig {
  std::string label = "main";
  std::string entry = "index.html";  // page file the window opens
  std::string title;
  int width = 800;
  int height = 600;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool center = false;
};

struct AppConfig {
  std::string product_name;
  std::string identifier;
  WindowConfig window;
  // Page source: the embedded files, or (development builds) a URL such as
  // "http://localhost:4200/" whose origin then counts as the page's own.
  std::span<const PageFile> page_files;
  std::string dev_url;
  // Copies the page's console messages to standard error (tests).
  bool console_messages_to_stderr = false;
  // Lets WebKitWebDriver drive the window (the program's --automation).
  bool automation = false;
  std::string version;  // told to automation sessions
};

// The shell's default application menu for this platform.
struct Menu {
  std::string title;
};
Menu default_menu(std::string title);

// A window whose page has loaded for the first time; offered to test drivers.
class LoadedWindow {
 public:
  virtual ~LoadedWindow() = default;
  virtual std::string title() const = 0;
  virtual std::pair<int, int> size() const = 0;
  virtual std::string uri() const = 0;
  // Runs `body` as the body of an async function in the page (await allowed)
  // and hands its result as JSON text, or the error, to `done` on the main
  // thread.
  virtual void run_async_script(std::string body,
                                std::function<void(std::expected<std::string, std::string>)> done) = 0;
  virtual AppHandle& app() = 0;
  // Ends the process at once with `code`.
  [[noreturn]] virtual void exit(int code) = 0;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;

  Builder& invoke_handler(CommandHandler handler);
  // One value per type; a second value of a type stops the program.
  template <typename T>
  Builder& manage(std::unique_ptr<T> value) {
    state().manage(std::move(value));
    return *this;
  }
  Builder& setup(SetupHook hook);
  Builder& menu(Menu menu);
  // Called once, after the first page load of the first window.
  Builder& on_first_load(std::function<void(LoadedWindow&)> hook);
  // Called on the main thread once the event loop has ended, before the
  // process ends: the place to stop background work and remove what the run
  // left on disk.
  Builder& on_exit(std::function<void()> hook);

  // Creates the window, calls the setup hook, then runs the event loop until
  // the window is closed; the process then ends once the exit hook returns.
  // Returns only when the shell cannot start (for instance, no display).
  std::expected<void, std::string> run(AppConfig config);

  struct Parts;  // what the builder collected; opaque outside the shell

 private:
  ManagedState& state();

  std::unique_ptr<Parts> parts_;
};

}  // namespace quarvix::shell
