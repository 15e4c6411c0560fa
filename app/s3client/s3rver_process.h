// A real S3-compatible server for tests: s3rver (tools/s3server) on a free
// loopback port with a data folder of its own, seeded by writing its on-disk
// store (per key KEY._S3rver_object with the content and
// KEY._S3rver_object.md5 with its hex MD5; the file's mtime is the key's
// LastModified). Header-only; included by tests only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/s3client/test_support.h"

extern char** environ;

namespace quarvix::s3client::testing {

class S3rverProcess {
 public:
  // Buckets and objects may be added before or after start().
  S3rverProcess() { std::filesystem::create_directories(data_dir()); }
  ~S3rverProcess() { stop(); }
  S3rverProcess(const S3rverProcess&) = delete;
  S3rverProcess& operator=(const S3rverProcess&) = delete;

  std::filesystem::path data_dir() const { return dir_.path() / "data"; }

  void add_bucket(const std::string& bucket) const { std::filesystem::create_directories(data_dir() / bucket); }

  // md5 of the content "x", the only content tests need.
  void add_object(const std::string& bucket, const std::string& key, int64_t mtime_seconds) const {
    auto file = data_dir() / bucket / (key + "._S3rver_object");
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "x";
    std::ofstream(file.string() + ".md5", std::ios::binary) << "9dd4e461268c8034f5c8564e155c67a6";
    timespec times[2] = {{static_cast<time_t>(mtime_seconds), 0}, {static_cast<time_t>(mtime_seconds), 0}};
    utimensat(AT_FDCWD, file.c_str(), times, 0);
  }

  // An object with any content (its MD5 file written beside it).
  void add_object_bytes(const std::string& bucket, const std::string& key, const std::string& content,
                        const std::string& md5_hex, int64_t mtime_seconds) const {
    auto file = data_dir() / bucket / (key + "._S3rver_object");
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    std::ofstream(file.string() + ".md5", std::ios::binary) << md5_hex;
    timespec times[2] = {{static_cast<time_t>(mtime_seconds), 0}, {static_cast<time_t>(mtime_seconds), 0}};
    utimensat(AT_FDCWD, file.c_str(), times, 0);
  }

  // Starts the server and waits for its "listening" line; empty on success,
  // else what went wrong.
  std::string start() {
    auto script = source_root() / "tools" / "s3server" / "node_modules" / "s3rver" / "bin" / "s3rver.js";
    if (!std::filesystem::exists(script)) return "s3rver is not installed: run scripts/setup (" + script.string() + ")";
    auto log = (dir_.path() / "s3rver.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::string data = data_dir().string(), script_path = script.string();
    const char* argv[] = {
        "node", "--openssl-legacy-provider", script_path.c_str(), "-d",   data.c_str(), "-a", "127.0.0.1", "-p",
        "0",    "--no-vhost-buckets",        "--silent",          nullptr};
    int spawned = posix_spawnp(&pid_, "node", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = 0;
      return "could not start node";
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(log);
      std::stringstream text;
      text << in.rdbuf();
      auto content = text.str();
      const std::string marker = "listening on 127.0.0.1:";
      if (auto at = content.find(marker); at != std::string::npos) {
        auto end = content.find_first_not_of("0123456789", at + marker.size());
        if (end != std::string::npos || content.size() > at + marker.size()) {
          port_ = std::stoi(content.substr(at + marker.size(), end - at - marker.size()));
          return {};
        }
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return "s3rver exited: " + content;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "s3rver did not start in time";
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }

  int port() const { return port_; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  TempDir dir_;
  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace quarvix::s3client::testing
