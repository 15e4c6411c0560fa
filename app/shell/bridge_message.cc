#include "app/shell/bridge_message.h"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "app/event_name.h"

namespace quarvix::shell {
namespace {

constexpr std::string_view BAD_EVENT_NAME =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// The token compares in constant time: how long a wrong guess takes says
// nothing about how much of it was right.
bool token_matches(const Json& json, std::string_view token) {
  const auto it = json.find("token");
  if (it == json.end() || !it->is_string()) return false;
  const std::string& given = it->get_ref<const std::string&>();
  return !token.empty() && given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

// The string held at `key`, if it is there and a string.
const std::string* string_at(const Json& json, const char* key) {
  const auto it = json.find(key);
  return it != json.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text, std::string_view token) {
  // Depth is bounded by WebKit's serialisation of a JS value; the parser does
  // not throw with exceptions disallowed and yields `discarded` instead.
  const Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object() || !token_matches(json, token)) return std::unexpected(std::string(REFUSED_NOT_OUR_PAGE));

  const std::string* kind = string_at(json, "kind");
  BridgeMessage message;
  if (kind == nullptr) return std::unexpected("unknown message kind");
  if (*kind == "invoke") {
    const std::string* command = string_at(json, "command");
    if (command == nullptr) return std::unexpected("invoke needs a command name");
    message.kind = BridgeKind::invoke;
    message.command = *command;
    const auto args = json.find("args");
    if (args == json.end()) {
      message.args = Json::object();
    } else if (args->is_object()) {
      message.args = *args;
    } else {
      return std::unexpected("invoke arguments must be a JSON object");
    }
    return message;
  }
  if (*kind == "listen") {
    message.kind = BridgeKind::listen;
  } else if (*kind == "unlisten") {
    message.kind = BridgeKind::unlisten;
  } else if (*kind == "emit") {
    message.kind = BridgeKind::emit;
  } else {
    return std::unexpected("unknown message kind");
  }
  // A bad name from the page is the page's mistake: refused, not fatal.
  const std::string* event = string_at(json, "event");
  if (event == nullptr || event->empty() || !is_valid_event_name(*event)) {
    return std::unexpected(std::string(BAD_EVENT_NAME));
  }
  message.event = *event;
  if (message.kind == BridgeKind::emit) {
    const auto payload = json.find("payload");
    message.payload = payload == json.end() ? Json(nullptr) : *payload;
  }
  return message;
}

std::expected<std::string, std::string> make_bridge_token() {
  std::array<unsigned char, 32> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("cannot draw the bridge token from the kernel: ") + std::strerror(errno));
    }
    filled += static_cast<size_t>(got);
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    token += HEX[byte >> 4];
    token += HEX[byte & 0x0f];
  }
  return token;
}

}  // namespace quarvix::shell
