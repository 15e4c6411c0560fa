// FileWatcher: polls one file (meta.json) and broadcasts when its content changes.
//
// The first `watch` starts a polling thread ("thread-lumidex-meta-file-watcher",
// truncated by the system to 15 characters). Every 500 ms it computes a CRC-32
// over the file's lines without their terminators; the first successful
// checksum and every different one broadcast to the subscribers, and the
// thread waits for the broadcast to finish before polling again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>

#include "engine/common/io_error.h"
#include "engine/directory/watch_callback.h"

namespace lumidex {

class FileWatcher {
 public:
  static constexpr std::chrono::milliseconds POLLING_INTERVAL{500};

  explicit FileWatcher(std::filesystem::path path);
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;
  // Stops the polling thread; it ends at its next wake-up.
  ~FileWatcher();

  WatchHandle watch(WatchCallback callback);

  // CRC-32 of the file's lines, terminators ("\n", "\r\n") left out.
  static IoResult<uint32_t> compute_checksum(const std::filesystem::path& path);

 private:
  enum State : int { NOT_STARTED = 0, RUNNING = 1, STOPPED = 2 };

  std::shared_ptr<const std::filesystem::path> path_;
  std::shared_ptr<WatchCallbackList> callbacks_;
  std::shared_ptr<std::atomic<int>> state_;
  std::jthread thread_;
};

}  // namespace lumidex
