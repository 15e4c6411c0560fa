// Directory: the one way the engine reads and writes the files of an index.
//
// Files are named by paths relative to the index directory. Implementations
// are shareable handles usable from any thread; `box_clone` gives a new handle
// to the same directory.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/common/directory_error.h"
#include "engine/common/error.h"
#include "engine/common/file_slice.h"
#include "engine/common/writer.h"
#include "engine/directory/watch_callback.h"

namespace lumidex {

// The index metadata (meta.json) and the list of managed files.
inline const std::filesystem::path META_FILEPATH = "meta.json";
inline const std::filesystem::path MANAGED_FILEPATH = ".managed.json";

struct Lock {
  std::filesystem::path filepath;
  bool is_blocking = false;
};

// Held by the one IndexWriter of an index for its whole life; tried once.
inline const Lock INDEX_WRITER_LOCK{".lumidex-writer.lock", false};
// Held briefly around computing the living files and loading meta.json; waits.
inline const Lock META_LOCK{".lumidex-meta.lock", true};

// An owned lock guard: destroying it releases the lock.
class DirectoryLock {
 public:
  struct Held {
    virtual ~Held() = default;
  };
  explicit DirectoryLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}

 private:
  std::unique_ptr<Held> held_;
};

// A buffered (8192 bytes) writer over the directory's file stream; the file is
// complete only after `terminate`.
using WriteHandle = std::unique_ptr<BufferedWriter>;

template <typename T>
using OpenReadResult = std::expected<T, OpenReadError>;

class Directory {
 public:
  virtual ~Directory() = default;

  virtual std::unique_ptr<Directory> box_clone() const = 0;
  virtual std::string debug() const = 0;

  virtual OpenReadResult<std::shared_ptr<const FileHandle>> get_file_handle(
      const std::filesystem::path& path) const = 0;
  // The whole file as a slice; by default the handle of `get_file_handle`.
  virtual OpenReadResult<FileSlice> open_read(const std::filesystem::path& path) const;
  // Removes the file (`delete` in the engine's vocabulary).
  virtual std::expected<void, DeleteError> delete_file(const std::filesystem::path& path) const = 0;
  virtual OpenReadResult<bool> exists(const std::filesystem::path& path) const = 0;
  // A new file; fails with FileAlreadyExists when it is already there.
  virtual std::expected<WriteHandle, OpenWriteError> open_write(const std::filesystem::path& path) const = 0;
  virtual OpenReadResult<std::vector<uint8_t>> atomic_read(const std::filesystem::path& path) const = 0;
  // Replaces the file so that readers see the old or the new content, never a mix.
  virtual IoResult<void> atomic_write(const std::filesystem::path& path, std::span<const uint8_t> data) const = 0;
  // Makes file creations and renames in the directory durable.
  virtual IoResult<void> sync_directory() const = 0;
  virtual std::expected<DirectoryLock, LockError> acquire_lock(const Lock& lock) const = 0;
  // Calls `callback` whenever meta.json changes (and once at the start).
  virtual Result<WatchHandle> watch(WatchCallback callback) const = 0;
};

}  // namespace lumidex
