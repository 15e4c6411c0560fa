/*
 * Creates uniquely named index folders and clears away those whose owner has gone. A lock file in
 * each folder carries an flock that its IndexFolder holds for life; the kernel drops it when the
 * process ends, even by a crash. remove_stale_index_folders relies on that: it deletes a folder
 * only if the name fits, the user owns it and the lock can be taken.
 */
#include "app/searchmanager/index_folder.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace quarvix {
namespace {

lumidex::LumidexError system_error(std::string what) {
  return lumidex::LumidexError::system_error(fmt::format("{}: {}", what, std::strerror(errno)));
}

// Closes a descriptor when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Leaves -1 behind so that the destructor closes nothing; the caller now owns the descriptor.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Asks about the open descriptor, not a path, so the answer holds for the very file opened even if
// its name is replaced. A failed fstat counts as not owned.
bool owned_by_me(int fd, bool directory) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  const bool kind = directory ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode);
  return kind && status.st_uid == ::geteuid();
}

}  // namespace

bool is_index_folder_name(std::string_view name, std::string_view prefix) {
  // An empty prefix would let any name of six letters or digits match. With "idx-", "idx-a1B2c3"
  // matches and "idx-a1B2c" does not.
  if (prefix.empty() || !name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  if (name.size() != 6) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

lumidex::Result<std::unique_ptr<IndexFolder>> IndexFolder::create(const std::filesystem::path& parent,
                                                                  std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the X's in pattern itself, so the folder's name can be read only afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(system_error(fmt::format("cannot create a temporary folder in {}", parent.string())));
  }
  const std::filesystem::path folder(pattern);
  auto give_up = [&](std::string what) {
    // Built before the clean-up, which could overwrite errno.
    auto error = system_error(std::move(what));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return std::unexpected(std::move(error));
  };
  // Locked under a temporary name, then renamed: the lock file is never seen free.
  std::string staged = (folder / ".quarvix-owner.XXXXXX").string();
  // O_CLOEXEC keeps programs started later from inheriting the descriptor, which would hold the
  // lock after the owner has ended.
  Fd lock(::mkostemp(staged.data(), O_CLOEXEC));
  if (lock.get() < 0) return give_up("cannot create the index folder's lock file");
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return give_up("cannot lock the index folder");
  if (::rename(staged.c_str(), (folder / OWNER_LOCK_FILE).c_str()) != 0) {
    return give_up("cannot name the index folder's lock file");
  }
  return std::unique_ptr<IndexFolder>(new IndexFolder(folder, lock.release()));
}

IndexFolder::~IndexFolder() {
  std::error_code ignored;
  // Removed while the lock is still held, so no cleaner takes the folder for a stale one midway.
  std::filesystem::remove_all(path_, ignored);
  ::close(lock_fd_);
}

std::vector<std::filesystem::path> remove_stale_index_folders(const std::filesystem::path& parent,
                                                              std::string_view prefix) {
  std::vector<std::filesystem::path> removed;
  std::error_code error;
  std::filesystem::directory_iterator entries(parent, std::filesystem::directory_options::skip_permission_denied,
                                              error);
  if (error) return removed;
  for (const auto& entry : entries) {
    const std::filesystem::path path = entry.path();
    if (!is_index_folder_name(path.filename().string(), prefix)) continue;
    // O_NOFOLLOW: a symbolic link with that name is left alone.
    Fd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0 || !owned_by_me(folder.get(), /*directory=*/true)) continue;
    Fd lock(::openat(folder.get(), std::string(OWNER_LOCK_FILE).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    // A folder without its lock file is skipped: its creator may still be between mkdtemp and the
    // rename.
    if (lock.get() < 0 || !owned_by_me(lock.get(), /*directory=*/false)) continue;
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its owner lives
    // Held until the folder is gone, so no other cleaner races this one.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    // Removal can fail partway, so only a path that is really gone is reported.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) removed.push_back(path);
  }
  return removed;
}

}  // namespace quarvix
