#include "app/shell/launch.h"

#include "app/commands.h"
#include "app/shell/embedded_page.h"
#include "engine/common/assert.h"

namespace quarvix {

void launch(LaunchOptions options) {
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
  builder.invoke_handler(std::move(commands));

  auto manager = initialize_search_manager(options.create_search_manager);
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
  lumidex::panic("error while running the Quarvix application: " +
                 (ran ? std::string("the event loop returned") : ran.error()));
}

}  // namespace quarvix
