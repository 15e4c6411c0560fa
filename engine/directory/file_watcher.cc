/*
 * Polls a file from a background thread and tells subscribers when the checksum of its lines
 * differs from the last one seen. The first `watch` starts the thread by switching a shared state
 * from NOT_STARTED to RUNNING; later calls only add to the callback list. Path, list and state are
 * held through shared pointers that the thread owns too, so it can outlive the watcher.
 * Destruction marks the state STOPPED, requests a stop and detaches, without waiting for the
 * thread.
 */
#include "engine/directory/file_watcher.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "engine/common/assert.h"
#include "engine/common/diagnostic.h"
#include "engine/common/footer.h"
#include "engine/common/log.h"

namespace lumidex {
namespace {

constexpr const char* TARGET = "lumidex::directory::file_watcher";

void poll(std::stop_token stop, std::shared_ptr<const std::filesystem::path> path,
          std::shared_ptr<WatchCallbackList> callbacks, std::shared_ptr<std::atomic<int>> state) {
  // The system keeps 15 characters of the name.
  pthread_setname_np(pthread_self(), std::string("thread-lumidex-meta-file-watcher").substr(0, 15).c_str());
  std::optional<uint32_t> last_checksum;
  std::mutex sleep_mutex;  // only for the interruptible sleep below
  std::condition_variable_any sleeper;
  while (!stop.stop_requested() && state->load() == 1) {
    auto checksum = FileWatcher::compute_checksum(*path);
    // The first successful checksum fires because nothing is stored yet. A failed one leaves the
    // stored value alone, so a file that vanishes and returns with the same content causes no
    // broadcast.
    if (checksum && (!last_checksum || *last_checksum != *checksum)) {
      LUMIDEX_INFO(TARGET, "Meta file {} was modified", debug_str(path->native()));
      last_checksum = *checksum;
      (void)callbacks->broadcast().wait();
    }
    std::unique_lock lock(sleep_mutex);
    // The predicate is constantly false, so the wait ends on the timeout or, earlier, on a stop
    // request.
    sleeper.wait_for(lock, stop, FileWatcher::POLLING_INTERVAL, [] { return false; });
  }
}

}  // namespace

FileWatcher::FileWatcher(std::filesystem::path path)
    : path_(std::make_shared<const std::filesystem::path>(std::move(path))),
      callbacks_(std::make_shared<WatchCallbackList>()),
      state_(std::make_shared<std::atomic<int>>(NOT_STARTED)) {}

FileWatcher::~FileWatcher() {
  state_->store(STOPPED);
  if (thread_.joinable()) {
    thread_.request_stop();
    // The thread may be waiting for callbacks that are dropping this very
    // watcher; it owns what it uses, so it is left to end on its own.
    thread_.detach();
  }
}

WatchHandle FileWatcher::watch(WatchCallback callback) {
  // Subscribing comes before the thread starts, so that its first broadcast can already reach this
  // callback.
  WatchHandle handle = callbacks_->subscribe(std::move(callback));
  int expected = NOT_STARTED;
  // Just one caller can win this exchange, so concurrent first calls start one thread. The state
  // must be RUNNING beforehand, or the loop in `poll` would end at once.
  if (state_->compare_exchange_strong(expected, RUNNING)) {
    try {
      thread_ = std::jthread(poll, path_, callbacks_, state_);
    } catch (const std::system_error&) {
      panic("Failed to spawn meta file watcher thread");
    }
  }
  return handle;
}

IoResult<uint32_t> FileWatcher::compute_checksum(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    IoError error = IoError::from_errno(errno);
    LUMIDEX_WARN(TARGET, "Failed to open meta file {}: {}", debug_str(path.native()), error.debug());
    return std::unexpected(error);
  }
  uint32_t crc = 0;
  std::vector<uint8_t> buffer(8192);
  // Kept across reads, so a line or a "\r\n" that is split at the end of the 8192-byte buffer is
  // still handled as a whole.
  std::vector<uint8_t> line;
  auto feed_line = [&](bool terminated) {
    // Drops one '\r' and only before a '\n': "a\r\n" feeds "a", but a last line "a\r" without '\n'
    // feeds both bytes.
    if (terminated && !line.empty() && line.back() == '\r') line.pop_back();
    crc = crc32_update(crc, line);
    line.clear();
  };
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      IoError error = IoError::from_errno(errno);
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        feed_line(true);
      } else {
        line.push_back(buffer[i]);
      }
    }
  }
  ::close(fd);
  // A last line without '\n' is still pending here; after a final '\n' the line is empty and
  // nothing is left to feed.
  if (!line.empty()) feed_line(false);
  return crc;
}

}  // namespace lumidex
