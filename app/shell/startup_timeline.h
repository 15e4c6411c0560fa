// Start-up timings for the start-up benchmark (bench/startup_bench.sh): with
// `quarvix --timeline`, each step of the start prints once to standard error
// as "startup: NAME MS", MS counted from the process's start (exec).
#pragma once

#include <string_view>

namespace quarvix::shell {

void enable_startup_timeline();

// Prints the first mark of each name; nothing unless enabled. Any thread.
void startup_mark(std::string_view name);

}  // namespace quarvix::shell
