// A message the page posts to the backend, as its JSON text, checked before
// anything acts on it. Shape (one JSON object):
//   {"token": T, "kind": "invoke",   "command": NAME, "args": {...}}   args optional, default {}
//   {"token": T, "kind": "listen"   | "unlisten", "event": NAME}
//   {"token": T, "kind": "emit",     "event": NAME, "payload": ANY}   payload optional, default null
// T is the per-run token baked into the bridge script. The text comes from the
// page, so every field is distrusted: a missing field, a field of the wrong
// JSON type or an unknown kind is a refusal with a reason, never a crash.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app/records.h"

namespace quarvix::shell {

enum class BridgeKind { invoke, listen, unlisten, emit };

struct BridgeMessage {
  BridgeKind kind = BridgeKind::invoke;
  std::string command;  // invoke
  Json args;            // invoke: always an object
  std::string event;    // listen, unlisten, emit: a valid event name
  Json payload;         // emit
};

// The refusal of a message that does not carry the run's token (or is no
// object at all): the sender is not the program's own page.
inline constexpr std::string_view REFUSED_NOT_OUR_PAGE = "refused: only the program's own page may invoke commands";

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text, std::string_view token);

// A fresh token for one run: 32 bytes from the kernel's cryptographic random
// source (getrandom), as 64 lower-case hex digits; an error when the kernel
// cannot give them.
std::expected<std::string, std::string> make_bridge_token();

}  // namespace quarvix::shell
