// Stamper: the writer's shared counter of operation stamps. Every add, every
// commit and every merge consideration draws one.
#pragma once

#include <atomic>
#include <memory>

#include "engine/core/segment_meta.h"

namespace lumidex {

class Stamper {
 public:
  explicit Stamper(Opstamp first) : next_(std::make_shared<std::atomic<Opstamp>>(first)) {}

  // The current value; the counter moves on by one.
  Opstamp stamp() const { return next_->fetch_add(1); }
  // The first of `count` consecutive stamps, drawn at once.
  Opstamp stamps(uint64_t count) const { return next_->fetch_add(count); }
  // Sets the next stamp to `opstamp` (stamps given out since then will repeat).
  Opstamp revert(Opstamp opstamp) const {
    next_->store(opstamp);
    return opstamp;
  }

 private:
  // Shared by the writer, its workers and the segment updater.
  std::shared_ptr<std::atomic<Opstamp>> next_;
};

}  // namespace lumidex
