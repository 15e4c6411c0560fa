/*
 * Turns an environment into the paths of the two shared files: a variable or its default is picked
 * first, then a leading tilde is replaced by a home directory that is looked up only when needed.
 */
#include "app/s3client/aws_files.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace quarvix::s3client {
namespace {

std::optional<std::string> password_database_home() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives a zero return with found left null, so both are tested.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

std::optional<std::string> resolve(const Environment& env, const char* variable, const char* default_name) {
  std::string path = env.get(variable).value_or(std::string("~/.aws/") + default_name);
  if (path == "~" || path.starts_with("~/")) {
    auto home = home_directory(env);
    if (!home) return std::nullopt;
    // Only the tilde goes: with home /home/u, "~/.aws/config" becomes "/home/u/.aws/config".
    path.replace(0, 1, *home);
  }
  return path;
}

}  // namespace

std::optional<std::string> home_directory(const Environment& env) {
  if (auto home = env.get("HOME")) return home;
  return password_database_home();
}

std::optional<std::string> shared_credentials_path(const Environment& env) {
  return resolve(env, "AWS_SHARED_CREDENTIALS_FILE", "credentials");
}

std::optional<std::string> shared_config_path(const Environment& env) {
  return resolve(env, "AWS_CONFIG_FILE", "config");
}

}  // namespace quarvix::s3client
