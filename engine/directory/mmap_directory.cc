#include "engine/directory/mmap_directory.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>

#include "engine/common/diagnostic.h"
#include "engine/common/log.h"
#include "engine/common/try.h"

namespace lumidex {
namespace {

constexpr const char* TARGET = "lumidex::directory::mmap_directory";

std::string path_debug(const std::filesystem::path& path) { return debug_str(path.native()); }

// Six letters or digits, as mkstemp would pick: from the kernel's random
// source, mixed with a count so that names differ within the process even if
// that source fails.
std::string random_suffix() {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<uint64_t> calls{0};
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) random = 0;
  random ^= calls.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull;
  std::string suffix;
  for (int i = 0; i < 6; ++i, random /= kLetters.size()) suffix += kLetters[random % kLetters.size()];
  return suffix;
}

// Removes the temporary folder and everything in it when dropped.
struct TempDirGuard {
  explicit TempDirGuard(std::filesystem::path path) : path(std::move(path)) {}
  TempDirGuard(const TempDirGuard&) = delete;
  TempDirGuard& operator=(const TempDirGuard&) = delete;
  std::filesystem::path path;
  ~TempDirGuard() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// One read-only map of a whole file.
struct MmapRegion {
  const uint8_t* data = nullptr;
  size_t len = 0;
  ~MmapRegion() { ::munmap(const_cast<uint8_t*>(data), len); }
};

// Closes the descriptor it owns.
struct Fd {
  int fd = -1;
  explicit Fd(int fd) : fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

IoResult<void> write_fully(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

// The file stream behind a WriteHandle: flush does nothing, terminate forces
// the data (not the metadata) to disk.
class SafeFileWriter final : public TerminatingWrite {
 public:
  explicit SafeFileWriter(int fd) : fd_(fd) {}
  using Write::write_all;
  IoResult<void> write_all(std::span<const uint8_t> bytes) override { return write_fully(fd_.fd, bytes); }
  IoResult<void> flush() override { return {}; }

 protected:
  IoResult<void> terminate_ref() override {
    if (::fdatasync(fd_.fd) != 0) return std::unexpected(IoError::from_errno(errno));
    return {};
  }

 private:
  Fd fd_;
};

// An open lock file; closing it releases the advisory lock. A file whose
// lock was never obtained is only closed: there is nothing to release.
struct ReleaseLockFile final : DirectoryLock::Held {
  ReleaseLockFile(int fd, std::filesystem::path path) : fd(fd), path(std::move(path)) {}
  ~ReleaseLockFile() override {
    if (locked) LUMIDEX_DEBUG(TARGET, "Releasing lock {}", path_debug(path));
  }
  Fd fd;
  std::filesystem::path path;
  bool locked = false;
};

}  // namespace

struct MmapDirectory::Inner {
  Inner(std::filesystem::path root, std::optional<std::filesystem::path> temp_dir)
      : root_path(root), watcher(root / META_FILEPATH) {
    if (temp_dir) temp_dir_guard.emplace(*temp_dir);
    folder.fd = ::open(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }

  // The name to hand to an *at call beside `dir()` for `path` of the folder:
  // the path itself when the folder is open (an absolute one is taken as it
  // is, as `root_path / path` does), else the full path, kept in `storage`.
  const char* name_of(const std::filesystem::path& path, std::filesystem::path& storage) const {
    if (folder.fd >= 0) return path.empty() ? "." : path.c_str();
    storage = root_path / path;
    return storage.c_str();
  }
  int dir() const { return folder.fd >= 0 ? folder.fd : AT_FDCWD; }

  std::filesystem::path root_path;
  // Declared first among the owned parts so it is destroyed last: the folder
  // goes only after the watcher and the cache let go of it.
  std::optional<TempDirGuard> temp_dir_guard;
  // The folder, opened once: names are looked up from it instead of walking
  // the whole root path at every call (a one-record commit makes some forty
  // such calls), and syncing it needs no open and close. Left closed (-1)
  // when the folder cannot be opened for reading: full paths then.
  Fd folder{-1};
  std::mutex cache_mutex;  // guards `cache` and `cache_counters`
  std::unordered_map<std::string, std::weak_ptr<const MmapRegion>> cache;
  MmapCacheCounters cache_counters;
  FileWatcher watcher;
};

std::expected<MmapDirectory, OpenDirectoryError> MmapDirectory::create_from_tempdir() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) {
    return std::unexpected(OpenDirectoryError::FailedToCreateTempDir{IoError::from_errno(error.value())});
  }
  std::string pattern = (base / "lumidex-XXXXXX").native();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(OpenDirectoryError::FailedToCreateTempDir{IoError::from_errno(errno)});
  }
  std::filesystem::path root(pattern);
  return MmapDirectory(std::make_shared<Inner>(root, root));
}

std::expected<MmapDirectory, OpenDirectoryError> MmapDirectory::open(const std::filesystem::path& path) {
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) return std::unexpected(OpenDirectoryError::DoesNotExist{path});
  if (!std::filesystem::is_directory(status)) return std::unexpected(OpenDirectoryError::NotADirectory{path});
  std::filesystem::path root = std::filesystem::canonical(path, error);
  if (error) {
    return std::unexpected(OpenDirectoryError::IoErrorVariant{IoError::from_errno(error.value()), path});
  }
  return MmapDirectory(std::make_shared<Inner>(root, std::nullopt));
}

std::unique_ptr<Directory> MmapDirectory::box_clone() const { return std::make_unique<MmapDirectory>(*this); }

std::string MmapDirectory::debug() const { return "MmapDirectory(" + path_debug(inner_->root_path) + ")"; }

const std::filesystem::path& MmapDirectory::root_path() const { return inner_->root_path; }

OpenReadResult<std::shared_ptr<const FileHandle>> MmapDirectory::get_file_handle(
    const std::filesystem::path& path) const {
  LUMIDEX_DEBUG(TARGET, "Open Read {}", path_debug(path));
  std::filesystem::path full_path = inner_->root_path / path;
  std::shared_ptr<const MmapRegion> region;
  {
    std::lock_guard lock(inner_->cache_mutex);
    auto it = inner_->cache.find(full_path.native());
    if (it != inner_->cache.end()) region = it->second.lock();
    if (region) {
      ++inner_->cache_counters.hits;
    } else {
      if (it != inner_->cache.end()) inner_->cache.erase(it);
      ++inner_->cache_counters.misses;
      std::filesystem::path storage;
      int raw_fd = ::openat(inner_->dir(), inner_->name_of(path, storage), O_RDONLY | O_CLOEXEC);
      if (raw_fd < 0) {
        if (errno == ENOENT) return std::unexpected(OpenReadError::FileDoesNotExist{path});
        return std::unexpected(OpenReadError::io(IoError::from_errno(errno), path));
      }
      Fd fd(raw_fd);
      struct stat st {};
      if (::fstat(fd.fd, &st) != 0) return std::unexpected(OpenReadError::io(IoError::from_errno(errno), path));
      if (st.st_size > 0) {
        void* mapped = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd.fd, 0);
        if (mapped == MAP_FAILED) return std::unexpected(OpenReadError::io(IoError::from_errno(errno), path));
        auto owned = std::make_shared<MmapRegion>();
        owned->data = static_cast<const uint8_t*>(mapped);
        owned->len = static_cast<size_t>(st.st_size);
        region = std::move(owned);
        inner_->cache[full_path.native()] = region;
      }
    }
  }
  if (!region) return std::make_shared<OwnedBytesHandle>(OwnedBytes::empty());
  std::span<const uint8_t> bytes(region->data, region->len);
  return std::make_shared<OwnedBytesHandle>(OwnedBytes(region, bytes));
}

std::expected<void, DeleteError> MmapDirectory::delete_file(const std::filesystem::path& path) const {
  std::filesystem::path full_path = inner_->root_path / path;
  {
    // A deleted file's entry would stay forever: one commit per record
    // deletes thousands of segment files. A map still in use lives on in
    // its slices; a file of the same name made later gets a map of its own.
    std::lock_guard lock(inner_->cache_mutex);
    inner_->cache.erase(full_path.native());
  }
  std::filesystem::path storage;
  if (::unlinkat(inner_->dir(), inner_->name_of(path, storage), 0) != 0) {
    if (errno == ENOENT) return std::unexpected(DeleteError::FileDoesNotExist{path});
    return std::unexpected(
        DeleteError::IoErrorVariant{std::make_shared<const IoError>(IoError::from_errno(errno)), path});
  }
  return {};
}

OpenReadResult<bool> MmapDirectory::exists(const std::filesystem::path& path) const {
  // As std::filesystem::exists with its error ignored: a name that cannot be
  // looked up does not exist.
  std::filesystem::path storage;
  struct stat st {};
  return ::fstatat(inner_->dir(), inner_->name_of(path, storage), &st, 0) == 0;
}

std::expected<WriteHandle, OpenWriteError> MmapDirectory::open_write(const std::filesystem::path& path) const {
  LUMIDEX_DEBUG(TARGET, "Open Write {}", path_debug(path));
  std::filesystem::path storage;
  int fd = ::openat(inner_->dir(), inner_->name_of(path, storage), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return std::unexpected(OpenWriteError::FileAlreadyExists{path});
    return std::unexpected(OpenWriteError::io(IoError::from_errno(errno), path));
  }
  return std::make_unique<BufferedWriter>(std::make_unique<SafeFileWriter>(fd));
}

OpenReadResult<std::vector<uint8_t>> MmapDirectory::atomic_read(const std::filesystem::path& path) const {
  std::filesystem::path storage;
  int raw_fd = ::openat(inner_->dir(), inner_->name_of(path, storage), O_RDONLY | O_CLOEXEC);
  if (raw_fd < 0) {
    if (errno == ENOENT) return std::unexpected(OpenReadError::FileDoesNotExist{path});
    return std::unexpected(OpenReadError::io(IoError::from_errno(errno), path));
  }
  Fd fd(raw_fd);
  std::vector<uint8_t> content;
  uint8_t buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(OpenReadError::io(IoError::from_errno(errno), path));
    }
    if (n == 0) break;
    content.insert(content.end(), buffer, buffer + n);
  }
  return content;
}

IoResult<void> MmapDirectory::atomic_write(const std::filesystem::path& path, std::span<const uint8_t> data) const {
  LUMIDEX_DEBUG(TARGET, "Atomic Write {}", path_debug(path));
  if ((inner_->root_path / path).parent_path().empty()) {
    return std::unexpected(
        IoError{IoErrorKind::InvalidInput, "Path " + path_debug(path) + " does not have parent directory."});
  }
  std::filesystem::path storage;
  const std::filesystem::path target = inner_->name_of(path, storage);
  // Beside the target and looked up from the same open folder as the rename
  // (and every other call), so that a folder moved or replaced while the
  // index is open never splits one write across two folders; a leading dot
  // keeps the temporary file out of the managed files.
  std::filesystem::path temp_path;
  int raw_fd = -1;
  for (int attempt = 0; raw_fd < 0; ++attempt) {
    temp_path = target.parent_path() / (".tmp" + random_suffix());
    raw_fd = ::openat(inner_->dir(), temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (raw_fd < 0 && (errno != EEXIST || attempt >= 100)) return std::unexpected(IoError::from_errno(errno));
  }
  auto result = [&]() -> IoResult<void> {
    Fd fd(raw_fd);
    // The same mode whatever the umask.
    if (::fchmod(fd.fd, 0644) != 0) return std::unexpected(IoError::from_errno(errno));
    LUMIDEX_TRY_VOID(write_fully(fd.fd, data));
    if (::fdatasync(fd.fd) != 0) return std::unexpected(IoError::from_errno(errno));
    if (::renameat(inner_->dir(), temp_path.c_str(), inner_->dir(), target.c_str()) != 0) {
      return std::unexpected(IoError::from_errno(errno));
    }
    return {};
  }();
  if (!result) ::unlinkat(inner_->dir(), temp_path.c_str(), 0);
  return result;
}

IoResult<void> MmapDirectory::sync_directory() const {
  if (inner_->folder.fd >= 0) {
    if (::fsync(inner_->folder.fd) != 0) return std::unexpected(IoError::from_errno(errno));
    return {};
  }
  int raw_fd = ::open(inner_->root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw_fd < 0) return std::unexpected(IoError::from_errno(errno));
  Fd fd(raw_fd);
  if (::fsync(fd.fd) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

std::expected<DirectoryLock, LockError> MmapDirectory::acquire_lock(const Lock& lock) const {
  std::filesystem::path storage;
  int raw_fd = ::openat(inner_->dir(), inner_->name_of(lock.filepath, storage), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (raw_fd < 0) return std::unexpected(LockError::io(IoError::from_errno(errno)));
  auto held = std::make_unique<ReleaseLockFile>(raw_fd, lock.filepath);
  if (lock.is_blocking) {
    int rc;
    do {
      rc = ::flock(raw_fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(LockError::io(IoError::from_errno(errno)));
  } else if (::flock(raw_fd, LOCK_EX | LOCK_NB) != 0) {
    return std::unexpected(LockError::busy());
  }
  held->locked = true;
  return DirectoryLock(std::move(held));
}

Result<WatchHandle> MmapDirectory::watch(WatchCallback callback) const {
  return inner_->watcher.watch(std::move(callback));
}

MmapCacheCounters MmapDirectory::cache_counters() const {
  std::lock_guard lock(inner_->cache_mutex);
  return inner_->cache_counters;
}

size_t MmapDirectory::num_cache_entries() const {
  std::lock_guard lock(inner_->cache_mutex);
  return inner_->cache.size();
}

std::vector<std::filesystem::path> MmapDirectory::mmapped_paths() const {
  std::lock_guard lock(inner_->cache_mutex);
  std::vector<std::filesystem::path> out;
  for (const auto& [path, weak] : inner_->cache) {
    if (!weak.expired()) out.emplace_back(path);
  }
  return out;
}

}  // namespace lumidex
