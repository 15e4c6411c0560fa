// DeltaComputer: turns ascending absolute positions into gaps (the first gap
// measured from 0), in a buffer reused from one call to the next so merging
// positions allocates only when a list is longer than any before it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lumidex {

class DeltaComputer {
 public:
  // REQUIRES: `positions` ascending. The result lives until the next call.
  std::span<const uint32_t> compute_delta(std::span<const uint32_t> positions) {
    buffer_.resize(positions.size());
    uint32_t previous = 0;
    for (size_t i = 0; i < positions.size(); ++i) {
      buffer_[i] = positions[i] - previous;
      previous = positions[i];
    }
    return buffer_;
  }

 private:
  std::vector<uint32_t> buffer_;
};

}  // namespace lumidex
