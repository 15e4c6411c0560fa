// Messages from the page. Only the program's own page, which alone got the
// bridge script and its per-run token, may speak to the backend; a message
// that fails a check is refused with a reason and changes nothing.
#include <fmt/core.h>

#include <atomic>
#include <memory>

#include "app/page_origin.h"
#include "app/shell/bridge_message.h"
#include "app/shell/runtime.h"

namespace quarvix::shell {
namespace {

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

// The reply of one invocation until its command answers, from whichever
// thread (a long command answers when it ends). The page's reply object is
// touched and released on the main thread only, also when a command never
// answers.
struct ReplySlot {
  std::atomic<std::shared_ptr<PendingReply>> pending;
  ~ReplySlot() {
    if (auto unanswered = pending.exchange(nullptr)) on_main_thread([unanswered = std::move(unanswered)] {});
  }
};

}  // namespace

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
  auto parsed = parse_bridge_message(text ? text : "", token_);
  g_free(text);

  // Only the program's own page, which alone got the bridge and its token,
  // may speak to the backend.
  const char* page_uri = webkit_web_view_get_uri(window.view);
  if (page_uri == nullptr || !is_same_origin(page_uri, origin_)) {
    pending->reject(std::string(REFUSED_NOT_OUR_PAGE));
    return;
  }
  if (!parsed) {
    pending->reject(parsed.error());
    return;
  }
  BridgeMessage& request = *parsed;
  switch (request.kind) {
    case BridgeKind::invoke: {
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
      runner_.post([this, handle, respond = std::move(respond), command = std::move(request.command),
                    args = std::move(request.args)]() mutable {
        parts_.handler(CommandRequest{command, args, handle, parts_.state, std::move(respond)});
      });
      return;
    }
    case BridgeKind::listen: ++window.subscriptions[request.event]; break;
    case BridgeKind::unlisten:
      if (auto it = window.subscriptions.find(request.event); it != window.subscriptions.end() && --it->second <= 0) {
        window.subscriptions.erase(it);
      }
      break;
    case BridgeKind::emit: deliver_now(std::nullopt, request.event, request.payload, true); break;
  }
  pending->resolve(nullptr);
}

}  // namespace quarvix::shell
