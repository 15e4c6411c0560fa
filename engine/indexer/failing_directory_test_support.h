// Test support: a directory that refuses to create files once told to, for
// the faults of a disk that stops accepting writes.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "engine/directory/directory.h"

namespace lumidex::testing_support {

// Forwards each call to the wrapped directory, except that open_write and atomic_write first check
// a shared flag and fail while it is set. Reads, deletions, locks and syncs go on working, so a
// test sees only the writes fail.
class FailingDirectory final : public Directory {
 public:
  // The caller keeps its own pointer to the flag to switch refusal on or off later. Both pointers
  // must be non-null, since they are dereferenced unchecked.
  explicit FailingDirectory(std::unique_ptr<Directory> inner, std::shared_ptr<std::atomic<bool>> refuse_writes)
      : inner_(std::move(inner)), refuse_writes_(std::move(refuse_writes)) {}

  std::unique_ptr<Directory> box_clone() const override {
    // The clone gets the same flag, not a copy of its value, so one store changes the behaviour of
    // every clone.
    return std::make_unique<FailingDirectory>(inner_->box_clone(), refuse_writes_);
  }
  std::string debug() const override { return "FailingDirectory(" + inner_->debug() + ")"; }
  OpenReadResult<std::shared_ptr<const FileHandle>> get_file_handle(const std::filesystem::path& path) const override {
    return inner_->get_file_handle(path);
  }
  OpenReadResult<FileSlice> open_read(const std::filesystem::path& path) const override {
    return inner_->open_read(path);
  }
  std::expected<void, DeleteError> delete_file(const std::filesystem::path& path) const override {
    return inner_->delete_file(path);
  }
  OpenReadResult<bool> exists(const std::filesystem::path& path) const override { return inner_->exists(path); }
  std::expected<WriteHandle, OpenWriteError> open_write(const std::filesystem::path& path) const override {
    // Checked only at opening: a handle obtained before the flag was set comes from the inner
    // directory and is not affected.
    if (refuse_writes_->load()) {
      return std::unexpected(OpenWriteError(OpenWriteError::IoErrorVariant{
          std::make_shared<const IoError>(IoError{IoErrorKind::PermissionDenied, "writes refused", 13}), path}));
    }
    return inner_->open_write(path);
  }
  OpenReadResult<std::vector<uint8_t>> atomic_read(const std::filesystem::path& path) const override {
    return inner_->atomic_read(path);
  }
  IoResult<void> atomic_write(const std::filesystem::path& path, std::span<const uint8_t> data) const override {
    // Refused before the inner directory is called, so a file already at `path` keeps its
    // contents.
    if (refuse_writes_->load()) return std::unexpected(IoError{IoErrorKind::PermissionDenied, "writes refused", 13});
    return inner_->atomic_write(path, data);
  }
  IoResult<void> sync_directory() const override { return inner_->sync_directory(); }
  std::expected<DirectoryLock, LockError> acquire_lock(const Lock& lock) const override {
    return inner_->acquire_lock(lock);
  }
  Result<WatchHandle> watch(WatchCallback callback) const override { return inner_->watch(std::move(callback)); }

 private:
  std::unique_ptr<Directory> inner_;
  // Atomic because a test may flip it while other threads are writing.
  std::shared_ptr<std::atomic<bool>> refuse_writes_;
};

}  // namespace lumidex::testing_support
