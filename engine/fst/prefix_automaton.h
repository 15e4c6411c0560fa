// PrefixAutomaton: accepts the keys that start with a given prefix. Its state
// is the number of prefix bytes matched so far, or DEAD after a mismatch,
// which lets a stream skip every branch that left the prefix.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/fst/automaton.h"

namespace lumidex {

class PrefixAutomaton final : public TermAutomaton {
 public:
  static constexpr State DEAD = UINT64_MAX;

  explicit PrefixAutomaton(std::span<const uint8_t> prefix) : prefix_(prefix.begin(), prefix.end()) {}

  State start() const override { return 0; }
  bool is_match(State state) const override { return state == prefix_.size(); }
  bool can_match(State state) const override { return state != DEAD; }
  State accept(State state, uint8_t byte) const override {
    if (state == DEAD || state == prefix_.size()) return state;
    return prefix_[state] == byte ? state + 1 : DEAD;
  }

 private:
  std::vector<uint8_t> prefix_;
};

}  // namespace lumidex
