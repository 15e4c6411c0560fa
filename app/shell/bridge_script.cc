/*
 * Builds the JavaScript that gives the page its side of the channel. Calls from the page are
 * posted with the token, and the backend's replies settle their promises. Events come back through
 * the dispatch function, which parses the payload once and calls a snapshot of the handlers, so a
 * handler may unlisten during delivery and one that throws does not stop the others. The handlers
 * stay in the page while the backend only counts subscriptions, so the function listen returns
 * posts its unlisten just once.
 */
#include "app/shell/bridge_script.h"

namespace quarvix::shell {
namespace {

// Page side of the channel:
//   invoke(command, args)  -> Promise of the command's JSON reply (rejects with its message)
//   listen(event, handler) -> Promise of an unlisten function, settled once the
//                             backend has the subscription; handler({event, payload})
//   emit(event, payload)   -> Promise, settled once delivered to the backend
// Events arrive through __quarvixDispatch__(event, payloadJsonText).
constexpr std::string_view SCRIPT = R"JS((() => {
  "use strict";
  if (window.__QUARVIX__) return;
  const token = "@TOKEN@";
  const channel = window.webkit.messageHandlers.quarvix;
  // A document being replaced (a reload) may still run its pending callbacks,
  // such as the late reply of its index_data: nothing of it may reach the
  // backend, whose answers would land on the new page.
  let hidden = false;
  window.addEventListener("pagehide", () => { hidden = true; });
  window.addEventListener("pageshow", () => { hidden = false; });
  const post = (message) => hidden ? Promise.reject(new Error("the page has been left"))
                                   : channel.postMessage(Object.assign({ token }, message));
  const handlers = new Map();  // event name -> Map(id -> handler)
  let nextId = 1;
  const NAME = /^[A-Za-z0-9\-/:_]+$/;
  const checkName = (event) => {
    if (typeof event !== "string" || !NAME.test(event)) {
      return Promise.reject(new Error("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
    }
    return null;
  };
  function invoke(command, args) {
    return post({ kind: "invoke", command: String(command), args: args === undefined ? {} : args });
  }
  async function listen(event, handler) {
    const bad = checkName(event);
    if (bad) return bad;
    const id = nextId++;
    if (!handlers.has(event)) handlers.set(event, new Map());
    handlers.get(event).set(id, handler);
    await post({ kind: "listen", event });
    let listening = true;
    return () => {
      if (!listening) return Promise.resolve(null);
      listening = false;
      handlers.get(event).delete(id);
      return post({ kind: "unlisten", event });
    };
  }
  function emit(event, payload) {
    const bad = checkName(event);
    if (bad) return bad;
    return post({ kind: "emit", event, payload: payload === undefined ? null : payload });
  }
  function dispatch(event, payloadText) {
    const subscribed = handlers.get(event);
    if (!subscribed) return;
    const payload = JSON.parse(payloadText);
    for (const handler of Array.from(subscribed.values())) {
      try { handler({ event, payload }); } catch (error) { console.error(error); }
    }
  }
  Object.defineProperty(window, "__QUARVIX__", { value: Object.freeze({ invoke, listen, emit }) });
  Object.defineProperty(window, "__quarvixDispatch__", { value: dispatch });
})();
)JS";

}  // namespace

// The token goes between the quotes of a JavaScript string without escaping, so it must hold no
// quote, backslash or line break. The hex digits from make_bridge_token meet this.
std::string bridge_script(std::string_view token) {
  std::string script(SCRIPT);
  const std::string_view marker = "@TOKEN@";
  // Only the first marker is replaced, so SCRIPT must contain it exactly once; with none, find
  // gives npos and replace throws. A 64-digit token makes the text 57 characters longer, as the
  // marker takes 7.
  script.replace(script.find(marker), marker.size(), token);
  return script;
}

}  // namespace quarvix::shell
