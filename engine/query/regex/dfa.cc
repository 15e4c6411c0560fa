/*
 * Builds a complete automaton over bytes by subset construction. From the closure of instruction 0
 * it takes states off a stack, computes their successors for all 256 byte values, and stacks each
 * successor it has not met before. A state is identified by its instruction list, so reaching the
 * same list again yields the same number and the construction ends. Exceeding either the state
 * limit or the work limit ends it early with an error.
 */
#include "engine/query/regex/dfa.h"

#include <fmt/format.h>

#include <array>
#include <unordered_map>

#include "engine/query/regex/sparse_set.h"

namespace lumidex::regex {
namespace {

using Unexpected = std::unexpected<RegexError>;

// The hash depends on the order of the list, as state identity does. Collisions cost only time,
// because the map compares whole lists.
struct ListHash {
  size_t operator()(const std::vector<uint32_t>& list) const {
    uint64_t h = 0xcbf29ce484222325;
    for (uint32_t v : list) h = (h ^ v) * 0x100000001b3;
    return static_cast<size_t>(h);
  }
};

class DfaBuilder {
 public:
  DfaBuilder(const std::vector<Inst>& insts, size_t state_limit)
      : insts_(insts), state_limit_(state_limit), cur_(insts.size()), next_(insts.size()) {
    cache_.reserve(1024);
    dfa_.next.reserve(16 * 256);
    dfa_.is_match.reserve(16);
    state_insts_.reserve(16);
  }

  // Runs once per object, since it moves dfa_ out. The program must end with Match: that makes
  // index + 1 valid after every Range and keeps the start from being NO_STATE.
  std::expected<Dfa, RegexError> build() {
    add(cur_, 0);
    uint32_t start = cached_state(cur_);
    std::vector<uint32_t> stack{start};
    std::vector<uint8_t> seen{1};
    // The bytes fall into intervals over which every Range of the state
    // agrees; each interval's successor is computed once, from the Ranges
    // that cover it (in the state's order), and given to all of its bytes.
    std::array<bool, 257> cut{};
    std::array<uint16_t, 256> interval_of{};
    std::vector<uint16_t> interval_start;
    std::vector<std::vector<uint32_t>> covering;
    while (!stack.empty()) {
      uint32_t s = stack.back();
      stack.pop_back();
      work_ += state_insts_[s]->size();
      cut.fill(false);
      cut[0] = cut[256] = true;
      for (uint32_t index : *state_insts_[s]) {
        const Inst& inst = insts_[index];
        if (inst.kind != Inst::Kind::Range || inst.low > inst.high) continue;
        cut[inst.low] = true;
        // A high of 255 marks slot 256, hence the extra slot. Ranges a-c and b-z cut at a, b, d
        // and the byte after z, which makes five intervals.
        cut[inst.high + 1] = true;
      }
      interval_start.clear();
      for (int b = 0; b < 256; ++b) {
        if (cut[b]) interval_start.push_back(static_cast<uint16_t>(b));
        interval_of[b] = static_cast<uint16_t>(interval_start.size() - 1);
      }
      interval_start.push_back(256);
      size_t intervals = interval_start.size() - 1;
      if (covering.size() < intervals) covering.resize(intervals);
      for (size_t k = 0; k < intervals; ++k) covering[k].clear();
      for (uint32_t index : *state_insts_[s]) {
        const Inst& inst = insts_[index];
        if (inst.kind != Inst::Kind::Range || inst.low > inst.high) continue;
        // Both ends of a Range lie on cuts, so it covers whole intervals and never part of one.
        for (uint16_t k = interval_of[inst.low]; k <= interval_of[inst.high]; ++k) covering[k].push_back(index);
        work_ += interval_of[inst.high] - interval_of[inst.low] + 1;
      }
      for (size_t k = 0; k < intervals; ++k) {
        next_.clear();
        for (uint32_t index : covering[k]) add(next_, index + 1);
        uint32_t t = cached_state(next_);
        // The row is indexed afresh each time because cached_state may have reallocated dfa_.next.
        for (int b = interval_start[k]; b < interval_start[k + 1]; ++b) dfa_.next[size_t{s} * 256 + b] = t;
        if (t != NO_STATE && t >= seen.size()) {
          seen.resize(t + 1, 0);
        }
        if (t != NO_STATE && !seen[t]) {
          seen[t] = 1;
          stack.push_back(t);
        }
        // Tested after the state was added, so exactly state_limit_ states are still accepted.
        if (dfa_.num_states() > state_limit_) {
          return Unexpected(RegexError{RegexErrorReason::TooManyStates,
                                       fmt::format("the automaton exceeds {} states", state_limit_)});
        }
        // Tested once per interval, so the count can pass the limit by the work of one interval.
        if (work_ > BUILD_WORK_LIMIT) {
          return Unexpected(
              RegexError{RegexErrorReason::TooMuchWork,
                         fmt::format("the pattern needs more than {} steps to build its automaton", BUILD_WORK_LIMIT)});
        }
      }
    }
    return std::move(dfa_);
  }

 private:
  // Adds the closure of `index` in depth-first order, first branch first,
  // with an explicit stack: a chain of splits can be as long as the program.
  void add(SparseSet& set, uint32_t index) {
    pending_.push_back(index);
    while (!pending_.empty()) {
      uint32_t i = pending_.back();
      pending_.pop_back();
      // This also ends cycles, such as a Split that leads back to itself.
      if (set.contains(i)) continue;
      set.insert(i);
      ++work_;
      const Inst& inst = insts_[i];
      if (inst.kind == Inst::Kind::Jump) {
        pending_.push_back(inst.first);
      } else if (inst.kind == Inst::Kind::Split) {
        // The second branch goes below the first on the stack, so everything reachable from the
        // first is inserted before it.
        pending_.push_back(inst.second);
        pending_.push_back(inst.first);
      }
    }
  }

  // Jumps and Splits are dropped before the lookup, so closures that differ only in them share a
  // state. For a* (0 Split 1,3; 1 Range a; 2 Jump 0; 3 Match) the start closure 0,1,3 and the
  // closure after an a, 2,0,1,3, both reduce to 1,3: one state.
  uint32_t cached_state(const SparseSet& set) {
    kept_.clear();
    bool is_match = false;
    for (uint32_t index : set) {
      Inst::Kind kind = insts_[index].kind;
      if (kind == Inst::Kind::Match) {
        is_match = true;
        kept_.push_back(index);
      } else if (kind == Inst::Kind::Range) {
        kept_.push_back(index);
      }
    }
    work_ += set.size();
    if (kept_.empty()) return NO_STATE;
    if (auto found = cache_.find(kept_); found != cache_.end()) return found->second;
    auto id = static_cast<uint32_t>(dfa_.num_states());
    // The cache's key is the one copy of the list; its address is stable.
    state_insts_.push_back(&cache_.emplace(kept_, id).first->first);
    dfa_.is_match.push_back(is_match ? 1 : 0);
    // The new row holds NO_STATE until build takes the state off its stack and fills it.
    dfa_.next.resize(dfa_.next.size() + 256, NO_STATE);
    return id;
  }

  const std::vector<Inst>& insts_;
  size_t state_limit_;
  SparseSet cur_;
  SparseSet next_;
  // Scratch buffers kept as members to reuse their memory; add leaves pending_ empty, and
  // cached_state clears kept_ on entry.
  std::vector<uint32_t> pending_;
  std::vector<uint32_t> kept_;
  std::unordered_map<std::vector<uint32_t>, uint32_t, ListHash> cache_;
  Dfa dfa_;
  std::vector<const std::vector<uint32_t>*> state_insts_;  // per state, the Match and Range indexes
  uint64_t work_ = 0;
};

}  // namespace

std::expected<Dfa, RegexError> build_dfa(const std::vector<Inst>& insts, size_t state_limit) {
  return DfaBuilder(insts, state_limit).build();
}

}  // namespace lumidex::regex
