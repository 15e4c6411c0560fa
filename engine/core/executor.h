// Executor: runs the per-segment work of a search. An index opened or created
// here always gets the single-thread executor, which runs everything on the
// calling thread.
#pragma once

#include <cstddef>
#include <memory>

namespace lumidex {

class Executor {
 public:
  static std::shared_ptr<Executor> single_thread() { return std::shared_ptr<Executor>(new Executor(1)); }
  size_t num_threads() const { return num_threads_; }

 private:
  explicit Executor(size_t num_threads) : num_threads_(num_threads) {}
  size_t num_threads_;
};

}  // namespace lumidex
