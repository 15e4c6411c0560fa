// Any bytes as a credentials file: profile discovery never crashes, and every
// name it yields is valid UTF-8 without brackets, from a line that began "[".
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/base/utf8.h"
#include "app/profiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("credentials", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
  size_t headers = 0;
  for (size_t i = 0; i < size; ++i) headers += data[i] == '[' && (i == 0 || data[i - 1] == '\n');
  const auto profiles = quarvix::read_profiles_from_fd(fd);
  if (profiles.size() > headers) std::abort();
  for (const auto& profile : profiles) {
    if (!quarvix::is_valid_utf8(profile.name)) std::abort();
    if (profile.name.find_first_of("[]\n") != std::string::npos) std::abort();
  }
  return 0;
}
