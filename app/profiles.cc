#include "app/profiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "app/base/utf8.h"
#include "app/s3client/aws_files.h"

namespace quarvix {
namespace {

constexpr size_t READ_BUFFER_SIZE = 8192;

void take_line(std::string& line, std::vector<S3Profile>& profiles) {
  if (line.empty() || line.front() != '[' || !is_valid_utf8(line)) return;
  std::string name;
  name.reserve(line.size());
  for (char c : line) {
    if (c != '[' && c != ']') name.push_back(c);
  }
  profiles.push_back(S3Profile{std::move(name)});
}

}  // namespace

std::optional<std::filesystem::path> credentials_path() {
  auto path = s3client::shared_credentials_path(s3client::Environment::from_process());
  if (!path) return std::nullopt;
  return std::filesystem::path(*path);
}

std::vector<S3Profile> get_all_profiles() {
  const auto path = credentials_path();
  if (!path) return {};
  return read_profiles(*path);
}

std::vector<S3Profile> read_profiles(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  auto profiles = read_profiles_from_fd(fd);
  ::close(fd);
  return profiles;
}

std::vector<S3Profile> read_profiles_from_fd(int fd) {
  std::vector<S3Profile> profiles;
  std::array<char, READ_BUFFER_SIZE> buffer;
  std::string line;
  bool failed = false;
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    // A read error such as EISDIR ends the reading, like the end of the file.
    if (got < 0) failed = true;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      const char c = buffer[static_cast<size_t>(i)];
      if (c != '\n') {
        line.push_back(c);
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      take_line(line, profiles);
      line.clear();
    }
  }
  // The last line may lack its line feed (its carriage return then stays).
  // A line cut short by a read error is not taken.
  if (!failed && !line.empty()) take_line(line, profiles);
  return profiles;
}

}  // namespace quarvix
