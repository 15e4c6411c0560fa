// TermAutomaton: a deterministic automaton over bytes that drives a
// transducer stream. The stream feeds it each key's bytes from the first to
// the last and keeps the keys that end in a matching state; `can_match`
// false lets it skip a whole branch.
#pragma once

#include <cstdint>

namespace lumidex {

class TermAutomaton {
 public:
  // An automaton-defined state; the stream only stores and passes it back.
  using State = uint64_t;

  virtual ~TermAutomaton() = default;
  virtual State start() const = 0;
  virtual bool is_match(State state) const = 0;
  // False when no continuation of the current key can ever match.
  virtual bool can_match(State state) const = 0;
  virtual State accept(State state, uint8_t byte) const = 0;
};

// Accepts every key.
class AlwaysMatch final : public TermAutomaton {
 public:
  State start() const override { return 0; }
  bool is_match(State) const override { return true; }
  bool can_match(State) const override { return true; }
  State accept(State, uint8_t) const override { return 0; }
};

}  // namespace lumidex
