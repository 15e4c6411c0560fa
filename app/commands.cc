#include "app/commands.h"

#include <fmt/core.h>
#include <pthread.h>

#include <cstdlib>
#include <thread>

#include "app/profiles.h"
#include "app/stdout_line.h"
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

void populate_profiles(const CommandRequest& request) {
  emit_or_die(*request.window, EVENT_PROFILES, to_json_text(get_all_profiles()));
  request.respond(Json(nullptr));
}

void index_data(const CommandRequest& request, SearchManagerHolder& holder, IndexingJob& indexing) {
  auto report = [window = request.window](const IndexingProgress& progress) {
    emit_or_die(*window, EVENT_PROGRESS, to_json_text(progress));
  };
  // The reply comes when the run ends, just after what failed in it; a run
  // stopped because the program is ending answers too, though no page may be
  // left to hear it.
  auto finished = [window = request.window, respond = request.respond](bool stopped, const IndexingOutcome& outcome) {
    if (!stopped) emit_or_die(*window, EVENT_OUTCOME, to_json_text(outcome));
    respond(Json(nullptr));
  };
  if (!indexing.start(holder, indexing_profile(), std::move(report), std::move(finished))) {
    request.respond(std::unexpected(std::string(INDEXING_IN_PROGRESS)));
  }
}

void search(const CommandRequest& request, SearchManagerHolder& holder, const std::string& query) {
  std::optional<lumidex::Result<std::vector<File>>> answer;
  {
    auto manager = holder.lock();
    if (manager) answer = manager->search_regexmatch(query);
  }
  // Closed: the window has gone and the search manager with it.
  if (!answer) return request.respond(std::unexpected(std::string(PROGRAM_CLOSING)));
  auto& hits = *answer;
  if (!hits) {
    print_flushed_line("Failed to execute query: " + hits.error().debug());
    emit_or_die(*request.window, EVENT_SEARCH_ERROR, std::string(SEARCH_ERROR_MESSAGE));
    request.respond(Json(nullptr));
    return;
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
  request.respond(Json(nullptr));
}

}  // namespace

std::string indexing_profile() {
  const char* value = std::getenv("ZANTRO_AWS_PROFILE");
  if (value == nullptr || !is_valid_utf8(value)) return "default";
  return value;
}

void dispatch_command(const CommandRequest& request, IndexingJob& indexing) {
  if (request.command == "populate_profiles") return populate_profiles(request);
  if (request.command == "index_data") return index_data(request, holder_or_die(request), indexing);
  if (request.command == "search") {
    // Arguments are checked before anything else runs.
    const Json* query = nullptr;
    if (request.args.is_object()) {
      if (auto it = request.args.find("query"); it != request.args.end()) query = &*it;
    }
    if (query == nullptr) {
      return request.respond(std::unexpected(
          std::string("invalid args `query` for command `search`: command search missing required key query")));
    }
    if (!query->is_string()) {
      return request.respond(std::unexpected(
          fmt::format("invalid args `query` for command `search`: expected a string, found {}", query->type_name())));
    }
    return search(request, holder_or_die(request), query->get<std::string>());
  }
  request.respond(std::unexpected(fmt::format("command {} not found", request.command)));
}

CommandHandler make_command_dispatcher(std::shared_ptr<IndexingJob> indexing) {
  return [indexing = std::move(indexing)](const CommandRequest& request) { dispatch_command(request, *indexing); };
}

}  // namespace quarvix
