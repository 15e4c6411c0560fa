// lumidex: build, fill and look into Lumidex indexes from the command line.
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/lumidex/command.h"

namespace lumidex::tool {
namespace {

// Dispatch, usage text and the unknown-command message all read this table, so a new subcommand
// needs just one entry here; the order is the one users see.
constexpr std::array COMMANDS = {
    Command{"create", "lumidex create DIR --schema FILE", run_create},
    Command{"index", "lumidex index DIR [--commit-every N] [--threads N] [--memory BYTES] < documents.jsonl",
            run_index},
    Command{"inspect", "lumidex inspect DIR [--json]", run_inspect},
    Command{"merge", "lumidex merge DIR", run_merge},
    Command{"search", "lumidex search DIR FIELD PATTERN [--limit N] [--offset N] [--json]", run_search},
};

// The stream is a parameter because help that was asked for and a missing command go to different
// places.
void print_usage(std::FILE* out) {
  std::fputs("usage:\n", out);
  for (const Command& command : COMMANDS)
    std::fprintf(out, "  %.*s\n", int(command.usage.size()), command.usage.data());
}

// "create, index, ...": the list comes from the table, so that no command
// is ever left out of it.
std::string command_names() {
  // The separator is empty only while names is: "create", then "create, index".
  std::string names;
  for (const Command& command : COMMANDS) names += (names.empty() ? "" : ", ") + std::string(command.name);
  return names;
}

}  // namespace

// Returns the exit status so that a subcommand can report and leave in one statement.
int fail(std::string_view message) {
  std::fprintf(stderr, "lumidex: %.*s\n", int(message.size()), message.data());
  return EXIT_ERROR;
}

}  // namespace lumidex::tool

int main(int argc, char** argv) {
  using namespace lumidex::tool;
  // The views point into argv, which lasts as long as the process.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // The empty check must come first, as it guards args[0].
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    print_usage(args.empty() ? stderr : stdout);
    return args.empty() ? EXIT_ERROR : EXIT_OK;
  }
  for (const Command& command : COMMANDS) {
    // The subcommand gets what follows its name: "merge DIR" passes just "DIR".
    if (args[0] == command.name) return command.run(std::span(args).subspan(1));
  }
  return fail("unknown command '" + std::string(args[0]) + "' (commands: " + command_names() + "; --help for usage)");
}
