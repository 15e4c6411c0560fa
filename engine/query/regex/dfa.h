// The DFA builder: a compiled program to a complete deterministic automaton.
//
// A state is the ordered list of the Match and Range instructions reached
// together; state 0 is the start, the others are numbered in creation order,
// and every state has its 256 transitions filled in before the first key is
// read. The empty list is not a state: it is the empty state, from which
// nothing can match any more.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "engine/query/regex/compiler.h"
#include "engine/query/regex/regex.h"

namespace lumidex::regex {

inline constexpr uint32_t NO_STATE = UINT32_MAX;

// Instruction visits the builder may spend before it gives up (too much
// work): the state limit alone does not bound the work, since one state may
// hold hundreds of thousands of instructions. Typed queries need a few
// thousand; 2^24 is about 50 ms of building.
inline constexpr uint64_t BUILD_WORK_LIMIT = uint64_t{1} << 24;

struct Dfa {
  std::vector<uint32_t> next;                      // 256 per state, NO_STATE for the empty state
  std::vector<uint8_t> is_match;                   // per state
  std::vector<std::vector<uint32_t>> state_insts;  // per state, the Match and Range indexes
  size_t num_states() const { return is_match.size(); }
};

std::expected<Dfa, RegexError> build_dfa(const std::vector<Inst>& insts, size_t state_limit = Regex::STATE_LIMIT);

}  // namespace lumidex::regex
