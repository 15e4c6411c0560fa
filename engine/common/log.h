// Logging facade: four levels and a target per module ("lumidex::directory").
//
// Quiet by default. The environment variable LUMIDEX_LOG switches it on:
//   LUMIDEX_LOG=debug                       everything up to debug
//   LUMIDEX_LOG=warning,lumidex::store=debug  a default and per-target levels
// A target setting applies to that target and to every target below it.
// Lines go to standard error as "LEVEL target: message". Nothing in the engine
// depends on what is logged.
#pragma once

#include <fmt/core.h>

#include <functional>
#include <string>
#include <string_view>

namespace lumidex::log {

enum class Level { Error = 1, Warning = 2, Info = 3, Debug = 4 };

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

// Re-reads the configuration from `directives` (the LUMIDEX_LOG syntax); for tests.
void configure(std::string_view directives);

// Replaces where lines go (nullptr restores standard error); for tests.
using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;
void set_sink(Sink sink);

}  // namespace lumidex::log

#define LUMIDEX_LOG(level, target, ...)                                                                           \
  do {                                                                                                            \
    if (::lumidex::log::enabled(level, target)) ::lumidex::log::write(level, target, ::fmt::format(__VA_ARGS__)); \
  } while (false)
#define LUMIDEX_ERROR(target, ...) LUMIDEX_LOG(::lumidex::log::Level::Error, target, __VA_ARGS__)
#define LUMIDEX_WARN(target, ...) LUMIDEX_LOG(::lumidex::log::Level::Warning, target, __VA_ARGS__)
#define LUMIDEX_INFO(target, ...) LUMIDEX_LOG(::lumidex::log::Level::Info, target, __VA_ARGS__)
#define LUMIDEX_DEBUG(target, ...) LUMIDEX_LOG(::lumidex::log::Level::Debug, target, __VA_ARGS__)
