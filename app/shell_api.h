// What the backend sees of the webview shell: window handles that emit events,
// the application handle with its application-wide listeners, and the shape of
// one command invocation. The shell (app/shell/) implements these over GTK and
// WebKit; tests implement them in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/managed_state.h"
#include "app/records.h"

namespace quarvix {

// Why an emission failed (a window that cannot be reached).
using EmitResult = std::expected<void, std::string>;

// One delivered event: its name and its JSON payload, if it carries one.
struct Event {
  std::string event;
  std::optional<Json> payload;
};

using ListenerId = uint64_t;
using EventHandler = std::function<void(const Event&)>;

// A handle of one window. Copies of the shared pointer may travel to other
// threads: emitting is allowed from any thread.
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual const std::string& label() const = 0;
  // Delivers `payload` to every window whose page listens to `event`.
  virtual EmitResult emit(std::string_view event, const Json& payload) const = 0;
  // Delivers `payload` to this window's page only.
  virtual EmitResult emit_to_window(std::string_view event, const Json& payload) const = 0;
};

// The running application.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Delivers `payload` to every window whose page listens to `event`, and to
  // the application-wide listeners of `event`.
  virtual EmitResult emit_all(std::string_view event, const Json& payload) = 0;
  // Listens for `event` application-wide; the id removes the listener again.
  virtual ListenerId listen(std::string_view event, EventHandler handler) = 0;
  virtual void unlisten(ListenerId id) = 0;
};

// A command resolves with a JSON value or rejects with a message.
using CommandReply = std::expected<Json, std::string>;
// Answers one invocation; called exactly once, from any thread, possibly after
// the handler has returned (a long command answers when it ends).
using Responder = std::function<void(CommandReply)>;

// One invocation from a page.
struct CommandRequest {
  std::string_view command;
  const Json& args;
  std::shared_ptr<const WindowHandle> window;
  const ManagedState& state;
  Responder respond;
};

using CommandHandler = std::function<void(const CommandRequest&)>;

// Called once on the main thread after the window exists.
using SetupHook = std::function<std::expected<void, std::string>(AppHandle&)>;

}  // namespace quarvix
