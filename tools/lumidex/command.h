// The subcommands of the lumidex tool. Each lives in its own file and is
// listed once in main.cc; adding one is a new file and one table row.
//
// A subcommand gets its arguments after the subcommand name and returns the
// process exit status: 0 success, 1 done with skipped input, 2 an error
// (printed as one line on standard error).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace lumidex::tool {

struct Command {
  std::string_view name;
  std::string_view usage;
  int (*run)(std::span<const std::string_view> args);
};

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_SKIPPED = 1;
inline constexpr int EXIT_ERROR = 2;

// Prints "lumidex: <message>" on standard error and gives EXIT_ERROR.
int fail(std::string_view message);

int run_create(std::span<const std::string_view> args);
int run_index(std::span<const std::string_view> args);
int run_inspect(std::span<const std::string_view> args);
int run_merge(std::span<const std::string_view> args);
int run_search(std::span<const std::string_view> args);

}  // namespace lumidex::tool
