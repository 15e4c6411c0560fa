/*
 * Queues jobs under a mutex while one thread takes them from the front. A stop request wakes that
 * thread, but its loop ends only once the queue is empty, so the destructor returns after the
 * posted jobs have run.
 */
#include "app/base/serial_runner.h"

#include <pthread.h>

namespace quarvix {

SerialRunner::SerialRunner(std::string thread_name)
    : thread_name_(std::move(thread_name)), thread_([this](std::stop_token stop) { run(stop); }) {}

SerialRunner::~SerialRunner() {
  thread_.request_stop();
  thread_.join();
}

void SerialRunner::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  posted_.notify_one();
}

void SerialRunner::run(std::stop_token stop) {
  // Linux limits thread names to 15 bytes.
  pthread_setname_np(pthread_self(), thread_name_.substr(0, 15).c_str());
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      posted_.wait(lock, stop, [&] { return !jobs_.empty(); });
      if (jobs_.empty()) return;  // stop requested and nothing left
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs with the lock released, so a job may itself call post().
    job();
  }
}

}  // namespace quarvix
