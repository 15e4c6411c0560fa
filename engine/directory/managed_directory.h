// ManagedDirectory: a Directory that knows which files the engine wrote.
//
// Every file created through `open_write` or `atomic_write` (except names
// starting with ".": lock files, .managed.json itself, temporary files) is
// recorded in .managed.json before anything is written, so that
// `garbage_collect` can later delete the files no segment needs. Files written
// with `open_write` get the integrity footer (FooterProxy) on terminate, and
// `open_read` checks and removes it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/directory/directory.h"
#include "engine/directory/managed_paths.h"

namespace lumidex {

struct GarbageCollectionResult {
  std::vector<std::filesystem::path> deleted_files;
  std::vector<std::filesystem::path> failed_to_delete_files;
};

class ManagedDirectory final : public Directory {
 public:
  // Loads .managed.json from `directory` (none: nothing is managed yet).
  static Result<ManagedDirectory> wrap(std::unique_ptr<Directory> directory);

  ManagedDirectory(const ManagedDirectory& other);
  ManagedDirectory& operator=(const ManagedDirectory& other);
  ManagedDirectory(ManagedDirectory&&) noexcept = default;
  ManagedDirectory& operator=(ManagedDirectory&&) noexcept = default;

  // Deletes every managed file that `living_files` does not name. Files
  // already gone count as deleted; files that fail to delete stay managed.
  Result<GarbageCollectionResult> garbage_collect(
      const std::function<std::unordered_set<std::string>()>& living_files) const;

  std::unique_ptr<Directory> box_clone() const override;
  std::string debug() const override;
  OpenReadResult<std::shared_ptr<const FileHandle>> get_file_handle(const std::filesystem::path& path) const override;
  OpenReadResult<FileSlice> open_read(const std::filesystem::path& path) const override;
  std::expected<void, DeleteError> delete_file(const std::filesystem::path& path) const override;
  OpenReadResult<bool> exists(const std::filesystem::path& path) const override;
  std::expected<WriteHandle, OpenWriteError> open_write(const std::filesystem::path& path) const override;
  OpenReadResult<std::vector<uint8_t>> atomic_read(const std::filesystem::path& path) const override;
  IoResult<void> atomic_write(const std::filesystem::path& path, std::span<const uint8_t> data) const override;
  IoResult<void> sync_directory() const override;
  std::expected<DirectoryLock, LockError> acquire_lock(const Lock& lock) const override;
  Result<WatchHandle> watch(WatchCallback callback) const override;

  // Lists every name of `paths` in .managed.json with one write, before any
  // of them is created: a writer that knows all the files it is about to
  // create registers them together instead of rewriting the list per file.
  IoResult<void> register_files_as_managed(std::span<const std::filesystem::path> paths) const;

  // A copy of the managed set.
  ManagedPaths list_managed_files() const;
  const Directory& inner() const { return *directory_; }

 private:
  struct MetaInformation {
    std::shared_mutex mutex;  // guards `managed_paths`; held for writing while .managed.json is saved
    ManagedPaths managed_paths;
  };

  ManagedDirectory(std::unique_ptr<Directory> directory, std::shared_ptr<MetaInformation> meta_informations)
      : directory_(std::move(directory)), meta_informations_(std::move(meta_informations)) {}

  IoResult<void> register_file_as_managed(const std::filesystem::path& path) const;
  // REQUIRES: the write lock of `meta_informations_` is held.
  IoResult<void> save_managed_paths(const ManagedPaths& paths) const;

  std::unique_ptr<Directory> directory_;
  std::shared_ptr<MetaInformation> meta_informations_;
};

}  // namespace lumidex
