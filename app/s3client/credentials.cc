/*
 * Finds the AWS keys for a profile and runs the external command that may supply them.
 * load_credentials tries the environment, then keys written in the two shared files, then a
 * credential_process command. A command goes through cached_credential_process, which reuses an
 * answer that is not about to expire or else calls run_credential_process; that collects the
 * child's standard output under a deadline and hands it to parse_credential_process_output. The
 * cache is shared by the whole program, and its mutex stays locked while a command runs.
 */
#include "app/s3client/credentials.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine/common/diagnostic.h"

extern char** environ;

namespace quarvix::s3client {
namespace {

// Its answer is a small JSON document; more than this is not one.
constexpr size_t kMaxProcessOutput = 1 << 20;

// A section with only one half of the key pair counts as having none, so the caller moves on to
// its next source instead of mixing halves from two places.
std::optional<Credentials> from_section(const IniFile::Section* section, std::string source) {
  auto key = lookup(section, "aws_access_key_id");
  auto secret = lookup(section, "aws_secret_access_key");
  if (!key || !secret) return std::nullopt;
  return Credentials{*key, *secret, lookup(section, "aws_session_token"), std::move(source), std::nullopt};
}

// Digits of a fixed width at `at`, or -1.
int digits(std::string_view text, size_t at, size_t width) {
  // Text that is too short gives -1 like a non-digit does, so callers need no length check of
  // their own. For "2024-05-01", at 5 and width 2 give 5.
  if (at + width > text.size()) return -1;
  int value = 0;
  for (size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The answers of credential processes for this run, by command.
struct ProcessCache {
  std::mutex mutex;  // guards `answers`; held while a process runs, so one command runs once at a time
  std::map<std::string, Credentials, std::less<>> answers;
};

ProcessCache& process_cache() {
  static ProcessCache* cache = new ProcessCache;  // never destroyed: listings may run while the process exits
  return *cache;
}

}  // namespace

// Shows whether a session token is present but puts neither its value nor the secret key into the
// text; the access key ID does appear.
std::string Credentials::debug() const {
  return lumidex::DebugRecord("Credentials")
      .field("source", source)
      .field("access_key_id", access_key_id)
      .raw_field("secret_access_key", "\"** redacted **\"")
      .raw_field("session_token", session_token ? "Some(\"** redacted **\")" : "None")
      .finish();
}

S3Result<Credentials> load_credentials(std::string_view profile, const Environment& env,
                                       const IniFile& credentials_file, const IniFile& config_file,
                                       std::stop_token stop) {
  auto env_key = env.get("AWS_ACCESS_KEY_ID");
  auto env_secret = env.get("AWS_SECRET_ACCESS_KEY");
  // Both variables are needed; with just one set, the search goes on to the files as if neither
  // were.
  if (env_key && env_secret) {
    return Credentials{*env_key, *env_secret, env.get("AWS_SESSION_TOKEN"), "environment", std::nullopt};
  }
  const auto* shared = credentials_profile(credentials_file, profile);
  const auto* config = config_profile(config_file, profile);
  if (auto found = from_section(shared, "shared-credentials-file")) return *found;
  if (auto found = from_section(config, "shared-config-file")) return *found;
  // Reached only when neither file holds a full key pair, so written keys win over a command even
  // if the command is in the credentials file and the keys are in the config file.
  auto command = lookup(shared, "credential_process");
  if (!command) command = lookup(config, "credential_process");
  if (command) return cached_credential_process(*command, std::move(stop));
  return std::unexpected(S3Error::config(
      fmt::format("no credentials for profile {} in the environment, the shared files or a credential_process",
                  lumidex::debug_str(profile))));
}

S3Result<Credentials> parse_credential_process_output(std::string_view output) {
  // With exceptions off, malformed input comes back as a discarded value, which the next test
  // turns into an error.
  auto json = nlohmann::json::parse(output, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) {
    return std::unexpected(S3Error::config("credential_process printed no JSON object"));
  }
  auto version = json.find("Version");
  // The type is tested before get, so a version written as "1" or 1.0 is refused.
  if (version == json.end() || !version->is_number_integer() || version->get<int64_t>() != 1) {
    return std::unexpected(S3Error::config("credential_process output lacks \"Version\": 1"));
  }
  // Absent: none; present: a string, or the output is not what we read.
  bool wrong_type = false;
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto it = json.find(name);
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
      wrong_type = true;
      return std::nullopt;
    }
    // An empty string counts as absent: an empty key fails the check below, and an empty
    // Expiration means the credentials have no expiry.
    if (it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
  };
  auto key = text("AccessKeyId");
  auto secret = text("SecretAccessKey");
  auto token = text("SessionToken");
  auto expiration_text = text("Expiration");
  // Tested after all four members are read and before the missing-key check, so a numeric
  // AccessKeyId is reported as a wrong type, not as missing.
  if (wrong_type) {
    return std::unexpected(S3Error::config(
        "credential_process output has a member of the wrong type (AccessKeyId, SecretAccessKey, SessionToken and "
        "Expiration are strings)"));
  }
  if (!key || !secret) {
    return std::unexpected(S3Error::config("credential_process output lacks AccessKeyId or SecretAccessKey"));
  }
  std::optional<std::chrono::system_clock::time_point> expiration;
  if (expiration_text) {
    expiration = parse_iso8601(*expiration_text);
    if (!expiration)
      return std::unexpected(
          S3Error::config("credential_process output has an Expiration that is not an ISO 8601 time"));
  }
  return Credentials{*key, *secret, std::move(token), "credential_process", expiration};
}

std::optional<std::chrono::system_clock::time_point> parse_iso8601(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS
  const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  // The digit tests come first for a reason: a second that is not -1 proves at least 19
  // characters, which makes the separator lookups after it stay in range.
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // ok() refuses dates such as 30 February. Second 60 is let through for leap seconds and carries
  // over, so 23:59:60 becomes 00:00:00 of the next day.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    // For a fraction ".123" at 19, end stops at 23, where the zone is looked for next; a point
    // without digits is refused.
    size_t end = at + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == at + 1) return std::nullopt;
    at = end;  // fractions of a second do not matter here
  }
  std::chrono::minutes offset{0};
  // Each zone form must reach exactly to the end of the text. With no zone at all, the offset
  // stays zero and the time is read as UTC.
  if (at + 1 == text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    const int offset_hours = digits(text, at + 1, 2), offset_minutes = digits(text, at + 4, 2);
    if (offset_hours < 0 || offset_hours > 23 || offset_minutes < 0 || offset_minutes > 59) return std::nullopt;
    // The offset is subtracted from the local time below: 12:00+02:00 gives 120 minutes and so
    // 10:00 UTC.
    offset = std::chrono::minutes(offset_hours * 60 + offset_minutes);
    if (text[at] == '-') offset = -offset;
    at += 6;
  }
  if (at != text.size()) return std::nullopt;
  // In seconds first: the clock's nanoseconds reach only the years 1678 to
  // 2262. An earlier time has passed (the epoch says as much); a later one is
  // as good as never, and stays far enough from the clock's end that the
  // refresh margin can be taken from it.
  const std::chrono::sys_seconds instant = std::chrono::sys_days(date) + std::chrono::hours(hour) +
                                           std::chrono::minutes(minute) + std::chrono::seconds(second) - offset;
  constexpr std::chrono::sys_seconds kEarliest{};
  constexpr std::chrono::sys_seconds kLatest = std::chrono::sys_days(std::chrono::year(2200) / 1 / 1);
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::clamp(instant, kEarliest, kLatest));
}

S3Result<Credentials> cached_credential_process(const std::string& command, std::stop_token stop) {
  ProcessCache& cache = process_cache();
  // Taken before the lookup and kept through the run, so a second caller with the same command
  // waits and then finds the stored answer. Callers with other commands wait too.
  std::lock_guard lock(cache.mutex);
  const auto now = std::chrono::system_clock::now();
  if (auto it = cache.answers.find(command); it != cache.answers.end()) {
    // An answer is dropped once it is within the margin of its expiry, so that it is replaced
    // before it runs out; one without an expiry stays for the life of the program.
    if (!it->second.expiration || *it->second.expiration - CREDENTIAL_REFRESH_MARGIN > now) return it->second;
    cache.answers.erase(it);
  }
  auto answer = run_credential_process(command, CREDENTIAL_PROCESS_TIMEOUT, std::move(stop));
  // An answer already within the margin is still returned but not stored, so the next call runs
  // the command again. Failures are not stored either.
  if (answer && (!answer->expiration || *answer->expiration - CREDENTIAL_REFRESH_MARGIN > now)) {
    cache.answers.insert_or_assign(command, *answer);
  }
  return answer;
}

S3Result<Credentials> run_credential_process(const std::string& command, std::chrono::milliseconds timeout,
                                             std::stop_token stop) {
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the child except for the copy that dup2 makes as its
  // standard output.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(S3Error::config("credential_process: pipe failed"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // A group of its own: on a timeout, whatever the command started goes too.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means the child's own pid becomes its group ID, which is what lets kill(-pid) below
  // reach the whole group.
  posix_spawnattr_setpgroup(&attributes, 0);
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  // The child inherits this process's real environment, not the Environment object used for the
  // lookups. An unknown command still spawns, since the shell itself starts, and shows up later as
  // a nonzero exit code.
  int spawned = posix_spawn(&pid, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or read would never report the end of the output.
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return std::unexpected(S3Error::config("credential_process could not be started"));
  }

  std::string output;
  bool timed_out = false, too_long = false, stopped = false;
  // A stop request is seen within one slice of waiting.
  constexpr auto kStopSlice = std::chrono::milliseconds(50);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  for (;;) {
    if (stop.stop_requested()) {
      stopped = true;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd fd{pipe_fds[0], POLLIN, 0};
    // Waits for the shorter of the two: with 120 ms left it polls for 50, with 30 ms left for 30,
    // so neither a stop nor the deadline is overslept.
    int ready = poll(&fd, 1, static_cast<int>(std::min(left, kStopSlice).count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      timed_out = true;  // no answer can come any more
      break;
    }
    if (ready == 0) continue;
    ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the normal end, when every holder of the write end has closed it.
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
    if (output.size() > kMaxProcessOutput) {
      too_long = true;
      break;
    }
  }
  close(pipe_fds[0]);
  // The output may end (its pipe closed) before the command does: the
  // deadline holds until it has exited too.
  int status = 0;
  bool exited = false;
  // Entered only after the output ended by itself; in the other cases the child is killed below
  // without waiting for it to finish.
  while (!timed_out && !too_long && !stopped) {
    if (stop.stop_requested()) {
      stopped = true;
      break;
    }
    pid_t waited = waitpid(pid, &status, WNOHANG);
    // Any error but EINTR also ends the wait, as there is then no child to collect; status keeps
    // its initial 0 in that case.
    if (waited == pid || (waited < 0 && errno != EINTR)) {
      exited = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!exited) {
    // The child has not been reaped yet, so its pid cannot have been reused and the signal reaches
    // the right group. The blocking waitpid after it leaves no zombie.
    kill(-pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (stopped) return std::unexpected(S3Error::stopped());
  if (timed_out) {
    return std::unexpected(
        S3Error::config(fmt::format("credential_process did not finish within {:g} s; its process group was killed",
                                    std::chrono::duration<double>(timeout).count())));
  }
  if (too_long) return std::unexpected(S3Error::config("credential_process printed too much"));
  // Checked before parsing, so output from a command that failed is discarded even if it is valid
  // JSON.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(S3Error::config(
        fmt::format("credential_process failed with {}",
                    WIFEXITED(status) ? fmt::format("exit code {}", WEXITSTATUS(status)) : std::string("a signal"))));
  }
  return parse_credential_process_output(output);
}

}  // namespace quarvix::s3client
