// Helpers shared by the S3 client's tests (header-only, included by tests only).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/s3client/environment.h"

namespace quarvix::s3client::testing {

// The lines of captured output, without their terminators.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A fresh directory, removed with its content when the value goes.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarvix-s3-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string write(std::string_view name, std::string_view content) const {
    auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
  }

 private:
  std::filesystem::path path_;
};

// The repository's root, given by the build.
inline std::filesystem::path source_root() { return QUARVIX_SOURCE_ROOT; }

// A profile that reaches a loopback server with the emulator's one accepted
// key, with every proxy pointing at a dead loopback port so that nothing
// leaves the machine.
inline Environment loopback_environment(const TempDir& home, const std::string& endpoint) {
  Environment env;
  env.set("HOME", home.path().string());
  env.set("AWS_ACCESS_KEY_ID", "S3RVER");
  env.set("AWS_SECRET_ACCESS_KEY", "S3RVER");
  env.set("AWS_ENDPOINT_URL", endpoint);
  env.set("HTTPS_PROXY", "http://127.0.0.1:9");
  env.set("HTTP_PROXY", "http://127.0.0.1:9");
  env.set("NO_PROXY", "127.0.0.1,localhost");
  return env;
}

}  // namespace quarvix::s3client::testing
