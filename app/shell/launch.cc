#include "app/shell/launch.h"

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>

#include "app/commands.h"
#include "app/shell/embedded_page.h"
#include "app/shell/startup_timeline.h"
#include "engine/common/diagnostic.h"

namespace quarvix {

void launch(LaunchOptions options) {
  if (options.startup_timeline) shell::enable_startup_timeline();
  shell::startup_mark("main");
  shell::AppConfig config;
  config.product_name = PRODUCT_NAME;
  config.identifier = IDENTIFIER;
  config.window = shell::WindowConfig{.label = "main",
                                      .entry = "index.html",
                                      .title = "Quarvix",
                                      .width = 1280,
                                      .height = 800,
                                      .resizable = true,
                                      .decorations = true,
                                      .visible = true,
                                      .focus = true,
                                      .center = false};
#ifdef QUARVIX_DEV_SERVER_URL
  config.dev_url = QUARVIX_DEV_SERVER_URL;
#else
  config.page_files = shell::embedded_page_files();
#endif
  config.console_messages_to_stderr = options.console_messages_to_stderr;
  config.automation = options.automation;
  config.version = VERSION;

  shell::Builder builder;
  auto indexing = std::make_shared<IndexingJob>(s3_listing());
  CommandHandler commands = make_command_dispatcher(indexing);
  if (options.wrap_commands) commands = options.wrap_commands(std::move(commands));
  if (options.startup_timeline) {
    // The page asks for the profiles as soon as its script runs: the page is ready.
    commands = [commands = std::move(commands)](const CommandRequest& request) {
      if (request.command == "populate_profiles") shell::startup_mark("populate_profiles");
      commands(request);
    };
  }
  builder.invoke_handler(std::move(commands));

  auto manager = initialize_search_manager(options.create_search_manager);
  shell::startup_mark("search manager");
  auto holder = std::make_unique<SearchManagerHolder>(std::move(manager));
  SearchManagerHolder& managed = *holder;  // lives as long as the process
  builder.manage(std::move(holder));
  builder.setup(setup);
  // Closing the window stops a run in progress (listing and writer) and drops
  // the search manager, whose index folder goes with it.
  builder.on_exit([indexing, &managed] {
    indexing->stop();
    managed.close();
  });
  builder.menu(shell::default_menu(std::string(PRODUCT_NAME)));
  if (options.on_first_load) builder.on_first_load(std::move(options.on_first_load));

  auto ran = builder.run(std::move(config));
  // A start that fails (no display, for one) is the user's situation, not a
  // broken invariant: one line in the diagnostic form and a failure status,
  // and the index folder made for this run goes.
  managed.close();
  fmt::print(stderr, "error while running the Quarvix application: {}\n",
             lumidex::debug_str(ran ? std::string("the event loop returned") : ran.error()));
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace quarvix
