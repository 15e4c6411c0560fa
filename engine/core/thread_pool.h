// ThreadPool: a fixed set of named threads that run queued tasks in order of
// arrival. Destroying the pool runs the tasks already queued, then joins.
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
  // Threads named `prefix` + their index (the system keeps 15 characters).
  ThreadPool(size_t num_threads, const std::string& prefix);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  // False when the pool is shutting down (the task is not run).
  bool submit(std::function<void()> task);
  size_t num_threads() const { return threads_.size(); }

 private:
  void run();

  std::mutex mutex_;  // guards `tasks_` and `stopping_`
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace lumidex
