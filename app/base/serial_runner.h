// Runs jobs one at a time, in the order they were posted, on one named
// thread. The shell runs page commands here so that a long command (indexing)
// never blocks the window's event loop while commands still keep their order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quarvix {

class SerialRunner {
 public:
  explicit SerialRunner(std::string thread_name);
  // Finishes the jobs already posted, then joins the thread.
  ~SerialRunner();
  SerialRunner(const SerialRunner&) = delete;
  SerialRunner& operator=(const SerialRunner&) = delete;

  // Callable from any thread.
  void post(std::function<void()> job);

 private:
  void run(std::stop_token stop);

  // Guards `jobs_`.
  std::mutex mutex_;
  std::condition_variable_any posted_;
  std::deque<std::function<void()>> jobs_;
  std::string thread_name_;
  std::jthread thread_;  // last: starts after the members it uses exist
};

}  // namespace quarvix
