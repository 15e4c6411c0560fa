/*
 * Wraps another directory and keeps a list of the files written through it, so that unneeded ones
 * can be found and deleted later. A write first enters the name in the set and saves
 * .managed.json, then goes to the wrapped directory; streamed files also pass through a footer
 * layer, which `open_read` strips again. Collection compares the set with the living names,
 * deletes the rest and then shrinks the list. Copies share one set and its mutex, whereas each
 * call of `wrap` loads a set of its own.
 */
#include "engine/directory/managed_directory.h"

#include <algorithm>
#include <mutex>

#include "engine/common/diagnostic.h"
#include "engine/common/footer.h"
#include "engine/common/log.h"
#include "engine/common/try.h"

namespace lumidex {
namespace {

constexpr const char* TARGET = "lumidex::directory::managed_directory";

// Tests the first character of the whole path, so "../x" is left out as well as ".managed.json".
bool is_managed(const std::filesystem::path& path) { return !path.native().starts_with('.'); }

}  // namespace

Result<ManagedDirectory> ManagedDirectory::wrap(std::unique_ptr<Directory> directory) {
  auto meta_informations = std::make_shared<MetaInformation>();
  auto content = directory->atomic_read(MANAGED_FILEPATH);
  // A missing file means a new index and an empty set. Every other read error makes `wrap` fail,
  // as does a list that cannot be parsed: starting empty would forget the recorded files, and the
  // next save would overwrite the list.
  if (content) {
    ManagedPaths paths = LUMIDEX_TRY(parse_managed_paths(*content));
    // An entry that would reach outside the index is damage, not a file of
    // ours: it is reported here, once, and never becomes a deletion candidate
    // (the next save drops it from the file).
    std::vector<std::string> outside;
    std::erase_if(paths, [&](const std::string& path) {
      if (is_index_file_name(path)) return false;
      outside.push_back(path);
      return true;
    });
    if (!outside.empty()) {
      // Sorted so that the message does not depend on the order of the set.
      std::sort(outside.begin(), outside.end());
      std::string names;
      for (const auto& path : outside) names += (names.empty() ? "" : ", ") + debug_str(path);
      LUMIDEX_ERROR(TARGET, "{}",
                    LumidexError(DataCorruption{MANAGED_FILEPATH,
                                                "Managed file names paths outside the index directory, "
                                                "which are never deleted: " +
                                                    names + ". "})
                        .display());
    }
    meta_informations->managed_paths = std::move(paths);
  } else if (std::holds_alternative<OpenReadError::IncompatibleIndex>(content.error().variant())) {
    return std::unexpected(std::get<OpenReadError::IncompatibleIndex>(content.error().variant()).incompatibility);
  } else if (!std::holds_alternative<OpenReadError::FileDoesNotExist>(content.error().variant())) {
    return std::unexpected(content.error());
  }
  return ManagedDirectory(std::move(directory), std::move(meta_informations));
}

// The copy gets its own clone of the wrapped directory but the same MetaInformation, so a file
// registered through one copy is known to all of them.
ManagedDirectory::ManagedDirectory(const ManagedDirectory& other)
    : directory_(other.directory_->box_clone()), meta_informations_(other.meta_informations_) {}

ManagedDirectory& ManagedDirectory::operator=(const ManagedDirectory& other) {
  if (this != &other) {
    directory_ = other.directory_->box_clone();
    meta_informations_ = other.meta_informations_;
  }
  return *this;
}

IoResult<void> ManagedDirectory::save_managed_paths(const ManagedPaths& paths) const {
  return directory_->atomic_write(MANAGED_FILEPATH, serialize_managed_paths(paths));
}

IoResult<void> ManagedDirectory::register_file_as_managed(const std::filesystem::path& path) const {
  return register_files_as_managed(std::span(&path, 1));
}

IoResult<void> ManagedDirectory::register_files_as_managed(std::span<const std::filesystem::path> paths) const {
  // Held from the inserts through the save, so lists reach the disk in the order in which they
  // grew and an older one cannot replace a newer one.
  std::unique_lock lock(meta_informations_->mutex);
  auto& managed = meta_informations_->managed_paths;
  // Must be read before the loop below adds names.
  const bool file_existed = !managed.empty();
  bool added = false;
  for (const std::filesystem::path& path : paths) {
    // Only names inside the index are ours to delete later.
    if (!is_managed(path) || !is_index_file_name(path.native())) continue;
    // `insert` reports false for a name already present. If all names are known, `added` stays
    // false and the file is not rewritten.
    added |= managed.insert(path.native()).second;
  }
  if (!added) return {};
  // Saved before the caller creates any file: a crash in between leaves a listed name without a
  // file, which collection copes with, rather than a file that no list names.
  LUMIDEX_TRY_VOID(save_managed_paths(managed));
  // The first managed file also created .managed.json: make that durable.
  if (!file_existed) LUMIDEX_TRY_VOID(directory_->sync_directory());
  return {};
}

Result<GarbageCollectionResult> ManagedDirectory::garbage_collect(
    const std::function<std::unordered_set<std::string>()>& living_files) const {
  LUMIDEX_INFO(TARGET, "Garbage collect");
  std::vector<std::string> candidates;
  {
    // Registration needs this mutex exclusively, so no name can join the set while it is compared
    // with the living files. `living_files` runs under the lock too and must not call `open_write`
    // or `atomic_write` on this directory or a copy of it, since both register first.
    std::shared_lock read_lock(meta_informations_->mutex);
    auto meta_lock = acquire_lock(META_LOCK);
    if (!meta_lock) {
      LUMIDEX_ERROR(TARGET, "Failed to acquire lock for GC");
      return std::unexpected(LumidexError::lock_failure(meta_lock.error(), std::nullopt));
    }
    std::unordered_set<std::string> living = living_files();
    for (const std::string& path : meta_informations_->managed_paths) {
      // With meta.json, live.idx and dead.idx managed and the first two living, only dead.idx
      // becomes a candidate. The name check is repeated here, right where deletions are chosen.
      if (!living.contains(path) && is_index_file_name(path)) candidates.push_back(path);
    }
  }
  // Sorted so that deletions happen in a predictable order.
  std::sort(candidates.begin(), candidates.end());
  GarbageCollectionResult result;
  for (const std::string& candidate : candidates) {
    std::filesystem::path path(candidate);
    auto deleted = delete_file(path);
    if (deleted) {
      LUMIDEX_INFO(TARGET, "Deleted {}", debug_str(candidate));
      result.deleted_files.push_back(path);
    } else if (std::holds_alternative<DeleteError::FileDoesNotExist>(deleted.error().variant())) {
      // Counting a missing file as deleted takes its name off the list; otherwise it would come up
      // again at each collection.
      result.deleted_files.push_back(path);
    } else {
      LUMIDEX_ERROR(TARGET, "Failed to delete {}", debug_str(candidate));
      // Not erased from the set below, so the next collection tries it again.
      result.failed_to_delete_files.push_back(path);
    }
  }
  if (!result.deleted_files.empty()) {
    std::unique_lock write_lock(meta_informations_->mutex);
    for (const auto& path : result.deleted_files) meta_informations_->managed_paths.erase(path.native());
    // The deletions are made durable before the shorter list is saved. In the reverse order a
    // crash could bring back a file whose name is already gone from the list.
    LUMIDEX_TRY_VOID(directory_->sync_directory());
    LUMIDEX_TRY_VOID(save_managed_paths(meta_informations_->managed_paths));
  }
  return result;
}

std::unique_ptr<Directory> ManagedDirectory::box_clone() const { return std::make_unique<ManagedDirectory>(*this); }

std::string ManagedDirectory::debug() const {
  return DebugRecord("ManagedDirectory").raw_field("directory", directory_->debug()).finish();
}

OpenReadResult<FileSlice> ManagedDirectory::open_read(const std::filesystem::path& path) const {
  FileSlice file = LUMIDEX_TRY(directory_->open_read(path));
  auto extracted = Footer::extract_footer(file);
  if (!extracted) return std::unexpected(OpenReadError::io(std::move(extracted).error(), path));
  auto& [footer, body] = *extracted;
  const Version& library = engine_version();
  // Only the index format number is compared, so a file from another engine version with the same
  // format still opens.
  if (footer.version.index_format_version != library.index_format_version) {
    return std::unexpected(OpenReadError::IncompatibleIndex{Incompatibility{library, footer.version}});
  }
  return std::move(body);
}

OpenReadResult<std::shared_ptr<const FileHandle>> ManagedDirectory::get_file_handle(
    const std::filesystem::path& path) const {
  // Goes through `open_read`, so the handle covers the body alone and its length excludes the
  // footer.
  FileSlice slice = LUMIDEX_TRY(open_read(path));
  return std::make_shared<FileSlice>(std::move(slice));
}

std::expected<void, DeleteError> ManagedDirectory::delete_file(const std::filesystem::path& path) const {
  // The name stays in the managed set; the next collection that does not find it living drops it
  // as already gone.
  return directory_->delete_file(path);
}

OpenReadResult<bool> ManagedDirectory::exists(const std::filesystem::path& path) const {
  return directory_->exists(path);
}

std::expected<WriteHandle, OpenWriteError> ManagedDirectory::open_write(const std::filesystem::path& path) const {
  // If the name cannot be recorded, the file is not created at all.
  auto registered = register_file_as_managed(path);
  if (!registered) return std::unexpected(OpenWriteError::io(std::move(registered).error(), path));
  WriteHandle handle = LUMIDEX_TRY(directory_->open_write(path));
  // Takes the stream out of the wrapped directory's handle to layer it anew: the buffer is
  // outermost, so the footer layer receives the bytes in buffered chunks.
  WritePtr stream = handle->into_inner();
  return std::make_unique<BufferedWriter>(std::make_unique<FooterProxy>(std::move(stream)));
}

OpenReadResult<std::vector<uint8_t>> ManagedDirectory::atomic_read(const std::filesystem::path& path) const {
  return directory_->atomic_read(path);
}

IoResult<void> ManagedDirectory::atomic_write(const std::filesystem::path& path, std::span<const uint8_t> data) const {
  // Only the name is recorded; the data is written as it is, without a footer, and is meant to be
  // read back with `atomic_read`.
  LUMIDEX_TRY_VOID(register_file_as_managed(path));
  return directory_->atomic_write(path, data);
}

IoResult<void> ManagedDirectory::sync_directory() const { return directory_->sync_directory(); }

std::expected<DirectoryLock, LockError> ManagedDirectory::acquire_lock(const Lock& lock) const {
  return directory_->acquire_lock(lock);
}

Result<WatchHandle> ManagedDirectory::watch(WatchCallback callback) const {
  return directory_->watch(std::move(callback));
}

ManagedPaths ManagedDirectory::list_managed_files() const {
  // The copy is made under the lock, so the caller can walk it freely, though it may be out of
  // date by then.
  std::shared_lock lock(meta_informations_->mutex);
  return meta_informations_->managed_paths;
}

}  // namespace lumidex
