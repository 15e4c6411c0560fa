#include "app/s3client/credentials.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "engine/common/diagnostic.h"

extern char** environ;

namespace quarvix::s3client {
namespace {

// A credential process that neither answers nor ends must not hold the
// listing for ever.
constexpr auto kProcessTimeout = std::chrono::seconds(60);
// Its answer is a small JSON document; more than this is not one.
constexpr size_t kMaxProcessOutput = 1 << 20;

std::optional<Credentials> from_section(const IniFile::Section* section, std::string source) {
  auto key = lookup(section, "aws_access_key_id");
  auto secret = lookup(section, "aws_secret_access_key");
  if (!key || !secret) return std::nullopt;
  return Credentials{*key, *secret, lookup(section, "aws_session_token"), std::move(source)};
}

}  // namespace

std::string Credentials::debug() const {
  return lumidex::DebugRecord("Credentials")
      .field("source", source)
      .field("access_key_id", access_key_id)
      .raw_field("secret_access_key", "\"** redacted **\"")
      .raw_field("session_token", session_token ? "Some(\"** redacted **\")" : "None")
      .finish();
}

S3Result<Credentials> load_credentials(std::string_view profile, const Environment& env,
                                       const IniFile& credentials_file, const IniFile& config_file) {
  auto env_key = env.get("AWS_ACCESS_KEY_ID");
  auto env_secret = env.get("AWS_SECRET_ACCESS_KEY");
  if (env_key && env_secret) {
    return Credentials{*env_key, *env_secret, env.get("AWS_SESSION_TOKEN"), "environment"};
  }
  const auto* shared = credentials_profile(credentials_file, profile);
  const auto* config = config_profile(config_file, profile);
  if (auto found = from_section(shared, "shared-credentials-file")) return *found;
  if (auto found = from_section(config, "shared-config-file")) return *found;
  auto command = lookup(shared, "credential_process");
  if (!command) command = lookup(config, "credential_process");
  if (command) return run_credential_process(*command);
  return std::unexpected(S3Error::config(
      fmt::format("no credentials for profile {} in the environment, the shared files or a credential_process",
                  lumidex::debug_str(profile))));
}

S3Result<Credentials> parse_credential_process_output(std::string_view output) {
  auto json = nlohmann::json::parse(output, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) {
    return std::unexpected(S3Error::config("credential_process printed no JSON object"));
  }
  auto version = json.find("Version");
  if (version == json.end() || !version->is_number_integer() || version->get<int64_t>() != 1) {
    return std::unexpected(S3Error::config("credential_process output lacks \"Version\": 1"));
  }
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto it = json.find(name);
    if (it == json.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
  };
  auto key = text("AccessKeyId");
  auto secret = text("SecretAccessKey");
  if (!key || !secret) {
    return std::unexpected(S3Error::config("credential_process output lacks AccessKeyId or SecretAccessKey"));
  }
  return Credentials{*key, *secret, text("SessionToken"), "credential_process"};
}

S3Result<Credentials> run_credential_process(const std::string& command) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(S3Error::config("credential_process: pipe failed"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return std::unexpected(S3Error::config("credential_process could not be started"));
  }

  std::string output;
  bool timed_out = false, too_long = false;
  auto deadline = std::chrono::steady_clock::now() + kProcessTimeout;
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd fd{pipe_fds[0], POLLIN, 0};
    int ready = poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = ready == 0;
      break;
    }
    ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
    if (output.size() > kMaxProcessOutput) {
      too_long = true;
      break;
    }
  }
  close(pipe_fds[0]);
  if (timed_out || too_long) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return std::unexpected(S3Error::config("credential_process did not answer in time"));
  if (too_long) return std::unexpected(S3Error::config("credential_process printed too much"));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(S3Error::config(
        fmt::format("credential_process failed with {}",
                    WIFEXITED(status) ? fmt::format("exit code {}", WEXITSTATUS(status)) : std::string("a signal"))));
  }
  return parse_credential_process_output(output);
}

}  // namespace quarvix::s3client
