/*
 * Runs tasks from one shared queue on a fixed set of threads. `submit` appends a task and wakes
 * one thread, and each thread loops in `run`, taking from the front. `stop` sets a flag that
 * refuses new tasks, wakes all threads and joins them once the queue is drained.
 */
#include "engine/core/thread_pool.h"

#include <pthread.h>

#include "engine/common/assert.h"

namespace lumidex {

ThreadPool::ThreadPool(size_t num_threads, const std::function<std::string(size_t)>& name_of) {
  LUMIDEX_ASSERT(num_threads > 0, "assertion failed: num_threads > 0");
  threads_.reserve(num_threads);
  try {
    for (size_t i = 0; i < num_threads; ++i) {
      threads_.emplace_back([this, name = name_of(i)] {
        // Cut to 15 characters because the call fails on longer names instead of shortening them.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        run();
      });
    }
  } catch (...) {
    // The threads already started wait for work: wake and join them, or
    // their destruction would end the process.
    stop();
    throw;
  }
}

ThreadPool::~ThreadPool() { stop(); }

void ThreadPool::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

bool ThreadPool::submit(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void ThreadPool::run() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Tests the queue and not `stopping_`, so queued tasks still run during a stop.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Called without the lock, so other threads can take tasks and the task itself may submit
    // more.
    task();
  }
}

}  // namespace lumidex
