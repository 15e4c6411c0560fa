/*
 * Gathers the pieces of an application through chained setters, then hands them to a Runtime whose
 * start() carries out the run.
 */
#include "app/shell/shell.h"

#include "app/shell/runtime.h"

namespace quarvix::shell {

Menu default_menu(std::string title) { return Menu{std::move(title)}; }

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
// Defaulted here and not in the header, because destroying parts_ needs Parts to be a complete
// type.
Builder::~Builder() = default;
// A moved-from builder has no parts_, so setters and run belong on the new object only.
Builder::Builder(Builder&&) noexcept = default;

ManagedState& Builder::state() { return parts_->state; }

Builder& Builder::invoke_handler(CommandHandler handler) {
  parts_->handler = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  parts_->setup = std::move(hook);
  return *this;
}

Builder& Builder::menu(Menu menu) {
  parts_->menu = std::move(menu);
  return *this;
}

Builder& Builder::on_first_load(std::function<void(LoadedWindow&)> hook) {
  parts_->on_first_load = std::move(hook);
  return *this;
}

Builder& Builder::on_exit(std::function<void()> hook) {
  parts_->on_exit = std::move(hook);
  return *this;
}

std::expected<void, std::string> Builder::run(AppConfig config) {
  // Lives until the process ends: the loop's callbacks refer to it.
  auto* runtime = new Runtime(*parts_, std::move(config));
  return runtime->start();
}

}  // namespace quarvix::shell
