/*
 * Carries out the start-up steps that must succeed, and stops the program with a message when one
 * fails.
 */
#include "app/startup.h"

#include <fmt/core.h>

#include <cstdio>

#include "app/base/stdout_line.h"
#include "engine/common/assert.h"
#include "engine/common/diagnostic.h"

namespace quarvix {

std::unique_ptr<SearchManager> initialize_search_manager(const SearchManagerFactory& factory) {
  auto manager = factory();
  if (!manager) lumidex::panic("Failed to initialize: " + manager.error().debug());
  return std::move(*manager);
}

std::string event_name_line(const Event& event) {
  std::string payload = "None";
  if (event.payload) {
    const Json& value = *event.payload;
    // A string payload is quoted as its own text and other values as their JSON text, so the
    // object {"message":"x"} becomes Some("{\"message\":\"x\"}").
    payload = "Some(" + lumidex::debug_str(value.is_string() ? value.get<std::string>() : to_json_text(value)) + ")";
  }
  return "got event-name with payload " + payload;
}

std::expected<void, std::string> setup(AppHandle& app) {
  // Registered and removed at once: it never fires.
  const ListenerId id =
      app.listen("event-name", [](const Event& event) { print_flushed_line(event_name_line(event)); });
  app.unlisten(id);

  if (auto emitted = app.emit_all(EVENT_GREETING, Json(Payload{std::string(GREETING)})); !emitted) {
    lumidex::panic(fmt::format("failed to emit event {}: {}", EVENT_GREETING, emitted.error()));
  }
  // Success is the only result callers see, because a failed emission has already ended the
  // program above.
  return {};
}

}  // namespace quarvix
