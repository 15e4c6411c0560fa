// Test support: a directory that holds chosen file creations at a gate, so a
// test can act while a merge (or a worker) is known to be at that point.
//
//   auto gate = std::make_shared<Gate>();
//   gate->hold(".idx", 2);      // the next two ".idx" files created wait
//   ... start the work ...
//   gate->wait_until_held(2);   // both are waiting now
//   ... act ...
//   gate->release();            // they go on (and so does any later one)
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/directory/directory.h"

namespace lumidex::testing_support {

class Gate {
 public:
  // The next `count` creations of a file whose name ends in `suffix` wait
  // until `release`.
  void hold(std::string suffix, size_t count) {
    std::lock_guard lock(mutex_);
    suffix_ = std::move(suffix);
    to_hold_ = count;
    released_ = false;
  }
  void wait_until_held(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_ >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Files created so far whose name ends in `suffix` (held or not).
  size_t created(const std::string& suffix) {
    std::lock_guard lock(mutex_);
    size_t count = 0;
    for (const std::string& name : created_) count += name.ends_with(suffix);
    return count;
  }
  // Called on every file creation.
  void pass(const std::filesystem::path& path) {
    std::unique_lock lock(mutex_);
    created_.push_back(path.string());
    if (to_hold_ == 0 || !path.string().ends_with(suffix_)) return;
    --to_hold_;
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }

 private:
  std::mutex mutex_;  // guards every member below
  std::condition_variable changed_;
  std::string suffix_;
  size_t to_hold_ = 0;
  size_t held_ = 0;
  bool released_ = false;
  std::vector<std::string> created_;
};

class GatedDirectory final : public Directory {
 public:
  GatedDirectory(std::unique_ptr<Directory> inner, std::shared_ptr<Gate> gate)
      : inner_(std::move(inner)), gate_(std::move(gate)) {}

  std::unique_ptr<Directory> box_clone() const override {
    return std::make_unique<GatedDirectory>(inner_->box_clone(), gate_);
  }
  std::string debug() const override { return "GatedDirectory(" + inner_->debug() + ")"; }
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
    gate_->pass(path);
    return inner_->open_write(path);
  }
  OpenReadResult<std::vector<uint8_t>> atomic_read(const std::filesystem::path& path) const override {
    return inner_->atomic_read(path);
  }
  IoResult<void> atomic_write(const std::filesystem::path& path, std::span<const uint8_t> data) const override {
    return inner_->atomic_write(path, data);
  }
  IoResult<void> sync_directory() const override { return inner_->sync_directory(); }
  std::expected<DirectoryLock, LockError> acquire_lock(const Lock& lock) const override {
    return inner_->acquire_lock(lock);
  }
  Result<WatchHandle> watch(WatchCallback callback) const override { return inner_->watch(std::move(callback)); }

 private:
  std::unique_ptr<Directory> inner_;
  std::shared_ptr<Gate> gate_;
};

}  // namespace lumidex::testing_support
