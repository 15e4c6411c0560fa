// The S3 stand-in (bench/s3_standin.cc) as a child process of a benchmark,
// with an AWS configuration whose default profile points at it.
//
//   StandinProcess standin({"--buckets", "40", "--keys", "200000", "--skew", "--delay-ms", "60"});
//   auto listing = s3_listing(session, standin.env(), spool);
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/s3client/environment.h"
#include "app/s3client/test_support.h"

extern char** environ;

namespace quarvix::bench {

class StandinProcess {
 public:
  // Starts `binary` with `args` and waits until it listens (generating a
  // million keys takes seconds). On failure, error() says why.
  StandinProcess(const std::string& binary, const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) {
      error_ = "pipe failed";
      return;
    }
    std::vector<std::string> argv_text = {binary, "--port", "0", "--lifetime-s", "3600"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int spawned = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      pid_ = -1;
      error_ = "cannot start " + binary;
      return;
    }
    // The first line of its output names the port.
    FILE* from = fdopen(out[0], "r");
    char line[256] = {};
    if (from == nullptr || std::fgets(line, sizeof line, from) == nullptr) {
      error_ = "the stand-in ended before it listened";
    } else if (const std::string text(line); text.starts_with("listening on 127.0.0.1:")) {
      port_ = std::atoi(text.c_str() + 23);
    } else {
      error_ = "unexpected first line from the stand-in: " + text;
    }
    if (from != nullptr) std::fclose(from);
    if (!error_.empty()) return;

    const std::string credentials =
        dir_.write("credentials", "[default]\naws_access_key_id = STANDIN\naws_secret_access_key = STANDIN\n");
    const std::string config =
        dir_.write("config", "[default]\nregion = us-east-1\nendpoint_url = " + endpoint() + "\n");
    env_ = s3client::Environment({{"AWS_SHARED_CREDENTIALS_FILE", credentials},
                                  {"AWS_CONFIG_FILE", config},
                                  {"HOME", dir_.path().string()},
                                  {"HTTPS_PROXY", "http://127.0.0.1:9"},
                                  {"HTTP_PROXY", "http://127.0.0.1:9"},
                                  {"NO_PROXY", "127.0.0.1,localhost"}});
  }
  ~StandinProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;

  const std::string& error() const { return error_; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // A profile "default" whose endpoint is the stand-in, with dummy keys.
  const s3client::Environment& env() const { return env_; }
  const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
  s3client::testing::TempDir dir_;
  s3client::Environment env_;
};

}  // namespace quarvix::bench
