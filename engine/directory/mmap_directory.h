// MmapDirectory: a Directory over one folder of the file system.
//
// Reads are read-only memory maps shared through a cache of weak references
// (a map lives exactly as long as some slice uses it; empty files get no map).
// Deleting a file drops its entry.
// `open_write` creates new files only; `atomic_write` writes a uniquely named
// temporary file beside the target, syncs it and renames it over the target.
// Locks are advisory `flock` locks on lock files that are never deleted.
// All clones share one inner state, which owns the temporary folder made by
// `create_from_tempdir`: the folder is removed with the last clone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/directory/directory.h"
#include "engine/directory/file_watcher.h"

namespace lumidex {

struct MmapCacheCounters {
  uint64_t hits = 0;
  uint64_t misses = 0;
  bool operator==(const MmapCacheCounters&) const = default;
};

class MmapDirectory final : public Directory {
 public:
  // A fresh folder in the system's temporary location, removed with the last clone.
  static std::expected<MmapDirectory, OpenDirectoryError> create_from_tempdir();
  // An existing folder (kept when the directory goes away).
  static std::expected<MmapDirectory, OpenDirectoryError> open(const std::filesystem::path& path);

  std::unique_ptr<Directory> box_clone() const override;
  // MmapDirectory("/tmp/lumidex-abc")
  std::string debug() const override;

  OpenReadResult<std::shared_ptr<const FileHandle>> get_file_handle(const std::filesystem::path& path) const override;
  std::expected<void, DeleteError> delete_file(const std::filesystem::path& path) const override;
  OpenReadResult<bool> exists(const std::filesystem::path& path) const override;
  std::expected<WriteHandle, OpenWriteError> open_write(const std::filesystem::path& path) const override;
  OpenReadResult<std::vector<uint8_t>> atomic_read(const std::filesystem::path& path) const override;
  IoResult<void> atomic_write(const std::filesystem::path& path, std::span<const uint8_t> data) const override;
  IoResult<void> sync_directory() const override;
  std::expected<DirectoryLock, LockError> acquire_lock(const Lock& lock) const override;
  Result<WatchHandle> watch(WatchCallback callback) const override;

  const std::filesystem::path& root_path() const;
  MmapCacheCounters cache_counters() const;
  // Entries of the map cache, also those whose map is gone: at most one per
  // file read since it was last deleted.
  size_t num_cache_entries() const;
  // Absolute paths with a live map in the cache.
  std::vector<std::filesystem::path> mmapped_paths() const;

 private:
  struct Inner;
  explicit MmapDirectory(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

}  // namespace lumidex
