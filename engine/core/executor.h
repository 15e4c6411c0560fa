// Executor: runs the per-segment work of a search.
//
// The single-thread form runs the calls in order on the calling thread and
// stops at the first error. The thread-pool form runs every call as a task of
// its pool and puts the results back in argument order. An index opened or
// created here always gets the single-thread executor.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/common/error.h"
#include "engine/common/log.h"
#include "engine/core/thread_pool.h"

namespace lumidex {

class Executor {
 public:
  static std::shared_ptr<Executor> single_thread() { return std::shared_ptr<Executor>(new Executor(nullptr)); }
  // `num_threads` threads named `prefix` followed by their index.
  static std::shared_ptr<Executor> multi_thread(size_t num_threads, const std::string& prefix) {
    return std::shared_ptr<Executor>(new Executor(std::make_unique<ThreadPool>(num_threads, prefix)));
  }

  size_t num_threads() const { return pool_ ? pool_->num_threads() : 1; }

  // f(arg) for every argument, results in argument order; the first error
  // (in order here, as received with the pool) fails the whole map.
  template <typename T, typename Arg, typename F>
  Result<std::vector<T>> map(F&& f, std::span<const Arg> args) const {
    std::vector<T> out;
    out.reserve(args.size());
    if (!pool_) {
      for (const Arg& arg : args) {
        Result<T> result = f(arg);
        if (!result) return std::unexpected(std::move(result).error());
        out.push_back(std::move(*result));
      }
      return out;
    }
    struct Channel {
      std::mutex mutex;  // guards `results` and `received`
      std::condition_variable arrived;
      std::vector<std::optional<Result<T>>> results;
      std::optional<LumidexError> first_error;
      size_t received = 0;
      size_t finished = 0;
    };
    auto channel = std::make_shared<Channel>();
    channel->results.resize(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      bool queued = pool_->submit([channel, i, &f, &args] {
        Result<T> result = f(args[i]);
        std::lock_guard lock(channel->mutex);
        if (!result && !channel->first_error) channel->first_error = result.error();
        channel->results[i] = std::move(result);
        ++channel->received;
        ++channel->finished;
        channel->arrived.notify_all();
      });
      if (!queued) {
        LUMIDEX_ERROR("lumidex::core::executor",
                      "Failed to send search task. It probably means all search threads have panicked. {}",
                      "SendError { .. }");
        std::lock_guard lock(channel->mutex);
        ++channel->finished;
      }
    }
    // Every task refers to `f` and `args`: wait for all of them.
    std::unique_lock lock(channel->mutex);
    channel->arrived.wait(lock, [&] { return channel->finished == args.size(); });
    if (channel->first_error) return std::unexpected(*channel->first_error);
    if (channel->received != args.size()) {
      return std::unexpected(LumidexError::internal_error("One of the mapped execution failed."));
    }
    for (auto& result : channel->results) out.push_back(std::move(**result));
    return out;
  }

 private:
  explicit Executor(std::unique_ptr<ThreadPool> pool) : pool_(std::move(pool)) {}
  std::unique_ptr<ThreadPool> pool_;
};

}  // namespace lumidex
