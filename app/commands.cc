#include "app/commands.h"

#include <fmt/core.h>
#include <pthread.h>

#include <cstdlib>
#include <thread>
#include <utility>

#include "app/base/stdout_line.h"
#include "app/base/utf8.h"
#include "app/profiles.h"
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

// {"running":B,"progress":{...} or null}
Json status_json(bool running, const std::optional<IndexingProgress>& progress) {
  Json json = Json::object();
  json["running"] = running;
  json["progress"] = progress ? Json::parse(to_json_text(*progress)) : Json(nullptr);
  return json;
}

void index_data(const CommandRequest& request, SearchManagerHolder& holder, CommandContext& context) {
  auto report = [window = request.window, progress = context.progress](const IndexingProgress& report) {
    {
      std::lock_guard lock(progress->mutex);
      progress->latest = report;
    }
    emit_or_die(*window, EVENT_PROGRESS, to_json_text(report));
  };
  // Every page hears that the run has ended, also one loaded after the run
  // began (it never gets this reply): first what failed in the run, then the
  // end of the run, then the reply. A run stopped because the program is
  // ending answers too, though no page may be left to hear it, so a refused
  // emission is not fatal there.
  auto finished = [window = request.window, respond = request.respond, progress = context.progress](
                      bool stopped, const IndexingOutcome& outcome) {
    if (!stopped) emit_or_die(*window, EVENT_OUTCOME, to_json_text(outcome));
    {
      // The next run starts only after this callback (IndexingJob::start joins).
      std::lock_guard lock(progress->mutex);
      progress->latest.reset();
      const Json payload(Payload{to_json_text(status_json(false, std::nullopt))});
      if (auto emitted = window->emit(EVENT_INDEX_STATUS, payload); !emitted) {
        fmt::print(stderr, "failed to emit event {}: {}\n", EVENT_INDEX_STATUS, emitted.error());
      }
    }
    respond(Json(nullptr));
  };
  if (!context.indexing->start(holder, indexing_profile(), std::move(report), std::move(finished))) {
    request.respond(std::unexpected(std::string(INDEXING_IN_PROGRESS)));
  }
}

// Whether a run goes, with its latest progress: a page loaded during a run
// shows it, and learns of its end from the "index::status" that ends it.
void indexing_status(const CommandRequest& request, CommandContext& context) {
  {
    // Read and emitted under the lock that the end of a run emits its own
    // "index::status" under: a page never hears "running" after "ended". The
    // run is marked ended before its end is emitted, so a status read as
    // running is always followed by that end. (IndexingJob::start, which
    // waits for the previous run's end, never runs beside this: commands come
    // one at a time.)
    std::lock_guard lock(context.progress->mutex);
    const bool running = context.indexing->running();
    emit_or_die(*request.window, EVENT_INDEX_STATUS,
                to_json_text(status_json(running, running ? context.progress->latest : std::nullopt)));
  }
  request.respond(Json(nullptr));
}

void search(const CommandRequest& request, SearchManagerHolder& holder, CommandContext& context,
            const std::string& query) {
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
    // After the answer of the search before, which may still be on its way.
    if (context.previous_answer.valid()) context.previous_answer.wait();
    emit_or_die(*request.window, EVENT_SEARCH_ERROR, std::string(SEARCH_ERROR_MESSAGE));
    request.respond(Json(nullptr));
    return;
  }
  // Emitted from a thread of its own; the command does not wait for it. Each
  // emitter first waits for the one before it, so the page gets the answers
  // in the order of its searches and an older answer never replaces a newer
  // one. A window that cannot take the event ends this thread only: the
  // program and later searches go on.
  auto emitted_here = std::make_shared<std::promise<void>>();
  std::shared_future<void> previous = std::exchange(context.previous_answer, emitted_here->get_future().share());
  std::jthread emitter([window = request.window, text = to_json_text(*hits), previous = std::move(previous),
                        emitted_here = std::move(emitted_here)]() mutable {
    pthread_setname_np(pthread_self(), "search-emitter");
    if (previous.valid()) previous.wait();
    if (auto emitted = window->emit(EVENT_SEARCH_COMPLETE, payload_json(std::move(text))); !emitted) {
      fmt::print(stderr, "failed to emit event {}: {}\n", EVENT_SEARCH_COMPLETE, emitted.error());
    }
    emitted_here->set_value();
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

CommandContext::CommandContext(std::shared_ptr<IndexingJob> indexing) : indexing(std::move(indexing)) {}

void dispatch_command(const CommandRequest& request, CommandContext& context) {
  if (request.command == "populate_profiles") return populate_profiles(request);
  if (request.command == "index_data") return index_data(request, holder_or_die(request), context);
  if (request.command == "indexing_status") return indexing_status(request, context);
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
    return search(request, holder_or_die(request), context, query->get<std::string>());
  }
  request.respond(std::unexpected(fmt::format("command {} not found", request.command)));
}

CommandHandler make_command_dispatcher(std::shared_ptr<IndexingJob> indexing) {
  return [context = std::make_shared<CommandContext>(std::move(indexing))](const CommandRequest& request) {
    dispatch_command(request, *context);
  };
}

}  // namespace quarvix
