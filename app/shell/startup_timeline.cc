#include "app/shell/startup_timeline.h"

#include <fmt/core.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

namespace quarvix::shell {
namespace {

std::atomic<bool> enabled{false};
double process_start_ms = 0;  // on CLOCK_BOOTTIME; set once before `enabled`

double boot_time_ms() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The kernel's start time of this process (field 22 of /proc/self/stat, in
// clock ticks since boot); what runs before main (loading WebKit's libraries)
// counts too.
double read_process_start_ms() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  // The command name (field 2) may hold spaces; fields after it follow its ')'.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int index = 3; index <= 22 && fields >> field; ++index) {
    if (index == 22) return std::stod(field) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return boot_time_ms();
}

// Guards `seen`.
std::mutex seen_mutex;
std::set<std::string, std::less<>> seen;

}  // namespace

void enable_startup_timeline() {
  process_start_ms = read_process_start_ms();
  enabled = true;
}

void startup_mark(std::string_view name) {
  if (!enabled) return;
  const double at = boot_time_ms() - process_start_ms;
  {
    std::lock_guard lock(seen_mutex);
    if (!seen.emplace(name).second) return;
  }
  fmt::print(stderr, "startup: {} {:.0f}\n", name, at);
  std::fflush(stderr);
}

}  // namespace quarvix::shell
