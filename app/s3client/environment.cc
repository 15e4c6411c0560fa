/*
 * Copies the process's variables into a map once; lookups then read that copy and do not see later
 * changes to the real environment.
 */
#include "app/s3client/environment.h"

#include <unistd.h>

namespace quarvix::s3client {

Environment Environment::from_process() {
  Environment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // The first '=' ends the name, so "A=b=c" gives A the value "b=c".
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    env.vars_.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return env;
}

std::optional<std::string> Environment::get(std::string_view name) const {
  auto it = vars_.find(name);
  if (it == vars_.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

}  // namespace quarvix::s3client
