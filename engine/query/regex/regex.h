// Regex: a regular expression turned into a complete deterministic automaton
// over UTF-8 bytes, built eagerly when the value is created.
//
// Matching is anchored at both ends: a key matches only when its whole byte
// string leads to a matching state. A term stream walks keys with it one byte
// at a time; once a key reaches the empty state, `can_match` is false and the
// stream skips the rest of that branch.
//
// Building fails, with a reason, for patterns that do not parse, for those
// that use what a whole-key byte automaton cannot run (lazy repetitions,
// anchors, word boundaries, byte-oriented elements), and for those beyond
// the limits: the compiled program may not exceed the size limit (24 bytes
// per instruction), the automaton may not exceed 1000 states, and building
// it may not take more than a bounded number of steps.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fst/automaton.h"

namespace lumidex {

enum class RegexErrorReason : uint8_t {
  Syntax,          // the parser rejects the pattern
  CompiledTooBig,  // the program exceeds the size limit
  TooManyStates,   // the automaton grows beyond 1000 states
  TooMuchWork,     // building the automaton takes more steps than any typed query needs
  LazyRepetition,  // a non-greedy repetition
  WordBoundary,    // \b or \B
  EmptyAssertion,  // ^ $ \A \z
  Bytes,           // a byte-oriented literal, class or any-byte element
};

std::string_view reason_name(RegexErrorReason reason);

struct RegexError {
  RegexErrorReason reason;
  // What was wrong, for logs and tests ("unclosed group at byte 3").
  std::string message;

  // "<reason>: <message>"
  std::string display() const;
};

class Regex final : public TermAutomaton {
 public:
  // The size limit the regex query uses: 10 MiB.
  static constexpr uint64_t DEFAULT_SIZE_LIMIT = 10485760;
  static constexpr size_t STATE_LIMIT = 1000;
  // The automaton state that can never match again.
  static constexpr State EMPTY = UINT64_MAX;

  static std::expected<Regex, RegexError> with_size_limit(uint64_t size_limit, std::string_view pattern);
  static std::expected<Regex, RegexError> create(std::string_view pattern) {
    return with_size_limit(DEFAULT_SIZE_LIMIT, pattern);
  }

  const std::string& pattern() const { return pattern_; }
  size_t num_states() const { return is_match_.size(); }
  // Heap bytes of the automaton (transition table and match flags).
  size_t memory_bytes() const { return next_.capacity() * sizeof(uint32_t) + is_match_.capacity(); }

  // Whether the whole of `key` matches.
  bool matches(std::string_view key) const;

  State start() const override { return 0; }
  bool is_match(State state) const override { return state != EMPTY && is_match_[state] != 0; }
  bool can_match(State state) const override { return state != EMPTY; }
  State accept(State state, uint8_t byte) const override {
    if (state == EMPTY) return EMPTY;
    uint32_t next = next_[state * 256 + byte];
    return next == NO_STATE ? EMPTY : next;
  }
  bool will_always_match(State) const { return false; }
  std::optional<DfaTable> table() const override { return DfaTable{next_, is_match_}; }

 private:
  static constexpr uint32_t NO_STATE = UINT32_MAX;

  Regex(std::string pattern, std::vector<uint32_t> next, std::vector<uint8_t> is_match)
      : pattern_(std::move(pattern)), next_(std::move(next)), is_match_(std::move(is_match)) {}

  std::string pattern_;
  // 256 entries per state, NO_STATE for the empty state.
  std::vector<uint32_t> next_;
  std::vector<uint8_t> is_match_;
};

}  // namespace lumidex
