#include "app/commands.h"

#include <fmt/core.h>
#include <pthread.h>

#include <cstdlib>
#include <thread>

#include "app/profiles.h"
#include "app/utf8.h"
#include "engine/common/assert.h"

namespace quarvix {
namespace {

Json payload_json(std::string message) { return Json(Payload{std::move(message)}); }

void emit_or_die(const WindowHandle& window, std::string_view event, std::string message) {
  if (auto emitted = window.emit(event, payload_json(std::move(message))); !emitted) {
    lumidex::panic(fmt::format("failed to emit event {}: {}", event, emitted.error()));
  }
}

SearchManagerHolder& holder_or_die(const CommandRequest& request) {
  auto* holder = request.state.try_get<SearchManagerHolder>();
  if (holder == nullptr) {
    lumidex::panic(
        fmt::format("state not managed for parameter `smholder` of command `{}`: a SearchManagerHolder must be managed "
                    "before the application runs",
                    request.command));
  }
  return *holder;
}

CommandReply populate_profiles(const CommandRequest& request) {
  emit_or_die(*request.window, EVENT_PROFILES, to_json_text(get_all_profiles()));
  return Json(nullptr);
}

CommandReply index_data(const CommandRequest& request, SearchManagerHolder& holder, const IndexEntries& index_entries) {
  if (!holder.available() || !index_entries) {
    emit_or_die(*request.window, EVENT_UNAVAILABLE, std::string(INDEXING_UNAVAILABLE));
    return std::unexpected(std::string(INDEXING_UNAVAILABLE));
  }
  {
    auto manager = holder.lock();
    // Ignored: the deletion only takes effect at the next commit anyway.
    (void)manager->delete_all_documents();
  }
  index_entries(holder, indexing_profile());
  return Json(nullptr);
}

CommandReply search(const CommandRequest& request, SearchManagerHolder& holder, const std::string& query) {
  if (!holder.available()) {
    fmt::print("Failed to execute query: {}\n", SEARCH_UNAVAILABLE);
    std::fflush(stdout);
    emit_or_die(*request.window, EVENT_SEARCH_ERROR, std::string(SEARCH_ERROR_MESSAGE));
    emit_or_die(*request.window, EVENT_UNAVAILABLE, std::string(SEARCH_UNAVAILABLE));
    return Json(nullptr);
  }
  auto hits = [&] {
    auto manager = holder.lock();
    return manager->search_regexmatch(query);
  }();
  if (!hits) {
    fmt::print("Failed to execute query: {}\n", hits.error().debug());
    std::fflush(stdout);
    emit_or_die(*request.window, EVENT_SEARCH_ERROR, std::string(SEARCH_ERROR_MESSAGE));
    return Json(nullptr);
  }
  // Emitted from a thread of its own; the command does not wait for it. A
  // window that cannot take the event ends this thread only: the program and
  // later searches go on.
  std::jthread emitter([window = request.window, text = to_json_text(*hits)]() mutable {
    pthread_setname_np(pthread_self(), "search-emitter");
    if (auto emitted = window->emit(EVENT_SEARCH_COMPLETE, payload_json(std::move(text))); !emitted) {
      fmt::print(stderr, "failed to emit event {}: {}\n", EVENT_SEARCH_COMPLETE, emitted.error());
    }
  });
  emitter.detach();
  return Json(nullptr);
}

}  // namespace

std::string indexing_profile() {
  const char* value = std::getenv("ZANTRO_AWS_PROFILE");
  if (value == nullptr || !is_valid_utf8(value)) return "default";
  return value;
}

CommandReply dispatch_command(const CommandRequest& request, const IndexEntries& index_entries) {
  if (request.command == "populate_profiles") return populate_profiles(request);
  if (request.command == "index_data") return index_data(request, holder_or_die(request), index_entries);
  if (request.command == "search") {
    // Arguments are checked before anything else runs.
    const Json* query = nullptr;
    if (request.args.is_object()) {
      if (auto it = request.args.find("query"); it != request.args.end()) query = &*it;
    }
    if (query == nullptr) {
      return std::unexpected(
          std::string("invalid args `query` for command `search`: command search missing required key query"));
    }
    if (!query->is_string()) {
      return std::unexpected(
          fmt::format("invalid args `query` for command `search`: expected a string, found {}", query->type_name()));
    }
    return search(request, holder_or_die(request), query->get<std::string>());
  }
  return std::unexpected(fmt::format("command {} not found", request.command));
}

CommandHandler make_command_dispatcher(IndexEntries index_entries) {
  return [index_entries = std::move(index_entries)](const CommandRequest& request) {
    return dispatch_command(request, index_entries);
  };
}

}  // namespace quarvix
