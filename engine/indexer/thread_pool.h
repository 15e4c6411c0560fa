// NamedThreadPool: a fixed set of named threads running queued tasks in
// order of arrival.
//
// Destroying the pool runs the tasks still queued, then joins the threads. A
// task must not destroy the pool that runs it.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumidex {

class NamedThreadPool {
 public:
  using Task = std::move_only_function<void()>;

  // Threads named `name_of(i)`; Linux keeps 15 characters of a name. Throws
  // std::system_error when a thread cannot be started (callers turn it into
  // an error value).
  NamedThreadPool(size_t num_threads, const std::function<std::string(size_t)>& name_of) {
    threads_.reserve(num_threads);
    try {
      for (size_t i = 0; i < num_threads; ++i) {
        threads_.emplace_back([this, name = name_of(i)] {
          pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
          run();
        });
      }
    } catch (...) {
      stop();
      throw;
    }
  }
  NamedThreadPool(const NamedThreadPool&) = delete;
  NamedThreadPool& operator=(const NamedThreadPool&) = delete;
  ~NamedThreadPool() { stop(); }

  void spawn(Task task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    ready_.notify_one();
  }

 private:
  void run() {
    while (true) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      ready_.notify_all();
    }
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    threads_.clear();
  }

  std::mutex mutex_;  // guards `tasks_` and `stopping_`
  std::condition_variable ready_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace lumidex
