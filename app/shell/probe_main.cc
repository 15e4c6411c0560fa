// A build of the program for the window test: after the first page load it
// reports the window, drives the page with a script (argument 1, a file) and
// prints the result; the test then looks at the window and ends the process.
//   quarvix_shell_probe SCRIPT     drive the page
//   quarvix_shell_probe --fail-init  start with a search manager that fails
#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/base/stdout_line.h"
#include "app/shell/launch.h"

using quarvix::print_flushed_line;

int main(int argc, char** argv) {
  quarvix::LaunchOptions options;
  const std::string argument = argc > 1 ? argv[1] : "";
  if (argument == "--fail-init") {
    options.create_search_manager = [] {
      return lumidex::Result<std::unique_ptr<quarvix::SearchManager>>(
          std::unexpected(lumidex::LumidexError::system_error("cannot create a temporary directory")));
    };
    quarvix::launch(std::move(options));
  }
  std::ifstream file(argument);
  std::stringstream script;
  script << file.rdbuf();
  if (!file || script.str().empty()) {
    std::fprintf(stderr, "usage: quarvix_shell_probe SCRIPT | --fail-init\n");
    return 2;
  }

  options.console_messages_to_stderr = true;
  // Commands of the test's own: one emits from a thread that is not the main
  // one, one takes long.
  options.wrap_commands = [](quarvix::CommandHandler commands) -> quarvix::CommandHandler {
    return [commands = std::move(commands)](const quarvix::CommandRequest& request) {
      if (request.command == "probe_sleep") {  // a long command
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return request.respond(quarvix::Json("slept"));
      }
      if (request.command != "probe_emit_from_thread") return commands(request);
      std::thread([window = request.window] {
        (void)window->emit("probe::background", quarvix::Json(quarvix::Payload{"from a background thread"}));
      }).detach();
      request.respond(quarvix::Json(nullptr));
    };
  };
  options.on_first_load = [body = script.str()](quarvix::shell::LoadedWindow& window) {
    const auto [width, height] = window.size();
    print_flushed_line(
        fmt::format("PROBE window title={} size={}x{} uri={}", window.title(), width, height, window.uri()));
    // Shows that page emissions reach application listeners, while the one
    // that setup registered stays removed.
    window.app().listen("event-name",
                        [](const quarvix::Event&) { print_flushed_line("PROBE app listener saw event-name"); });
    window.run_async_script(body, [](std::expected<std::string, std::string> result) {
      print_flushed_line(result ? "PROBE result " + *result : "PROBE script failed: " + result.error());
      print_flushed_line("PROBE done");
    });
  };
  quarvix::launch(std::move(options));
}
