// TermAutomaton: a deterministic automaton over bytes that drives a
// transducer stream. The stream feeds it each key's bytes from the first to
// the last and keeps the keys that end in a matching state; `can_match`
// false lets it skip a whole branch.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace lumidex {

// The transition table of a complete deterministic automaton: the successor
// of state s on byte b is `next[s * 256 + b]`, `DEAD` when nothing can match
// any more; state 0 is the start. A stream that gets one reads it directly
// instead of asking the automaton through virtual calls at every byte.
struct DfaTable {
  static constexpr uint32_t DEAD = UINT32_MAX;
  std::span<const uint32_t> next;     // 256 per state
  std::span<const uint8_t> is_match;  // per state
  size_t num_states() const { return is_match.size(); }
};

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
  // The automaton as a table, when it is one and behaves exactly as that
  // table (its other operations then agree with it state for state).
  virtual std::optional<DfaTable> table() const { return std::nullopt; }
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
