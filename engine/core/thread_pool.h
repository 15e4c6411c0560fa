// ThreadPool: a fixed set of named threads that run queued tasks in order of
// arrival. Destroying the pool runs the tasks already queued, then joins; a
// task must not destroy the pool that runs it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumidex {

class ThreadPool {
 public:
  using Task = std::move_only_function<void()>;

  // Threads named `name_of(index)` (the system keeps 15 characters). Throws
  // std::system_error when a thread cannot be started, after stopping the
  // ones already started (callers turn it into an error value).
  ThreadPool(size_t num_threads, const std::function<std::string(size_t)>& name_of);
  // Threads named `prefix` followed by their index.
  ThreadPool(size_t num_threads, const std::string& prefix)
      : ThreadPool(num_threads, [&prefix](size_t i) { return prefix + std::to_string(i); }) {}
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  // False when the pool is shutting down (the task is not run).
  bool submit(Task task);
  size_t num_threads() const { return threads_.size(); }

 private:
  void run();
  void stop();

  std::mutex mutex_;  // guards `tasks_` and `stopping_`
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace lumidex
