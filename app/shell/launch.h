// The program's start-up: identity, window, search manager, commands, setup
// hook and menu, then the shell's event loop.
#pragma once

#include <functional>

#include "app/searchmanager/searchmanager.h"
#include "app/shell/shell.h"
#include "app/startup.h"

namespace quarvix {

// What tests may change; the program itself uses the defaults.
struct LaunchOptions {
  SearchManagerFactory create_search_manager = quarvix::intialize;
  // Wraps the command dispatcher (tests add commands of their own).
  std::function<CommandHandler(CommandHandler)> wrap_commands;
  std::function<void(shell::LoadedWindow&)> on_first_load;
  bool console_messages_to_stderr = false;
  // Lets WebKitWebDriver drive the window (--automation).
  bool automation = false;
  // Prints the start-up timeline to standard error (--timeline).
  bool startup_timeline = false;
};

// Does not return while the window is open; the process ends with the loop.
[[noreturn]] void launch(LaunchOptions options = {});

}  // namespace quarvix
