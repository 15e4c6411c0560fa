// The folder that holds the program's index, and the clean-up of folders that
// killed programs left behind. The same owned folders, with another prefix,
// hold the inventory reports spooled on disk.
//
//   PARENT/quarvix-index-XXXXXX/       mode 0700, made by mkdtemp
//     .quarvix-owner.lock               held with flock(LOCK_EX) by the owning
//                                       process for the folder's whole life
//     meta.json, segment files, ...     the index
//
// The kernel lets a lock go when its holder ends, however it ends, so a folder
// whose lock can be taken belongs to nobody. The lock file is locked before it
// gets its name (it is made under a temporary name and renamed), so no
// process ever sees a folder's lock file free while its owner lives.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/common/error.h"

namespace quarvix {

inline constexpr std::string_view INDEX_FOLDER_PREFIX = "quarvix-index-";
inline constexpr std::string_view OWNER_LOCK_FILE = ".quarvix-owner.lock";

// A fresh index folder under `parent`, owned by this process while the value
// lives; removed with everything in it when the value goes.
class IndexFolder {
 public:
  static lumidex::Result<std::unique_ptr<IndexFolder>> create(const std::filesystem::path& parent,
                                                              std::string_view prefix = INDEX_FOLDER_PREFIX);
  // Removes the folder, then lets its lock go.
  ~IndexFolder();
  IndexFolder(const IndexFolder&) = delete;
  IndexFolder& operator=(const IndexFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  IndexFolder(std::filesystem::path path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}

  std::filesystem::path path_;
  int lock_fd_;  // the owner lock, held (close-on-exec: child processes never hold it)
};

// True for `prefix` followed by the six letters or digits mkdtemp puts there.
bool is_index_folder_name(std::string_view name, std::string_view prefix = INDEX_FOLDER_PREFIX);

// Removes, directly under `parent`, each folder with an index folder's name
// that belongs to this user and whose owner lock can be taken (its owner has
// ended). Nothing else is touched: not a symbolic link, not another user's
// folder, not a folder without a lock file, not one whose lock is held, not a
// name of another form. Returns the folders removed.
std::vector<std::filesystem::path> remove_stale_index_folders(const std::filesystem::path& parent,
                                                              std::string_view prefix = INDEX_FOLDER_PREFIX);

}  // namespace quarvix
