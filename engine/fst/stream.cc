#include "engine/fst/stream.h"

#include <algorithm>

namespace lumidex {

namespace {

std::shared_ptr<const TermAutomaton> always_match() {
  static const auto instance = std::make_shared<const AlwaysMatch>();
  return instance;
}

}  // namespace

FstStream::FstStream(Fst fst, std::shared_ptr<const TermAutomaton> automaton, Bound lower, Bound upper)
    : fst_(std::move(fst)), automaton_(automaton ? std::move(automaton) : always_match()), upper_(std::move(upper)) {
  frames_.reserve(16);
  key_.reserve(16);
  seek_lower(lower);
}

void FstStream::fail(FstError error) {
  error_ = std::move(error);
  frames_.clear();
  pending_output_.reset();
}

std::optional<fst::Node> FstStream::read_node(uint64_t addr) {
  ++nodes_visited_;
  auto node = fst_.node(addr);
  if (!node) {
    fail(node.error());
    return std::nullopt;
  }
  return *node;
}

bool FstStream::beyond_upper(std::span<const uint8_t> key) const {
  switch (upper_.kind) {
    case Bound::Kind::Unbounded: return false;
    case Bound::Kind::Included:
      return std::lexicographical_compare(upper_.key.begin(), upper_.key.end(), key.begin(), key.end());
    case Bound::Kind::Excluded:
      return !std::lexicographical_compare(key.begin(), key.end(), upper_.key.begin(), upper_.key.end());
  }
  return false;
}

// Leaves the frames so that the next step produces the smallest key at or
// above the lower bound (above it when excluded): along the bound's bytes,
// each frame resumes after the transition taken; where the bound leaves the
// transducer, the frame resumes at the first transition above it.
void FstStream::seek_lower(const Bound& lower) {
  const TermAutomaton& aut = *automaton_;
  auto root = read_node(fst_.root_addr());
  if (!root) return;
  std::span<const uint8_t> bound = lower.key;
  if (lower.kind == Bound::Kind::Unbounded) bound = {};
  fst::Node node = *root;
  uint64_t output = 0;
  TermAutomaton::State state = aut.start();
  for (uint8_t b : bound) {
    size_t i = 0;
    while (i < node.len() && node.input(i) < b) ++i;
    if (i == node.len() || node.input(i) != b) {
      frames_.push_back({node, i, output, state});
      return;
    }
    fst::Transition t = node.transition(i);
    frames_.push_back({node, i + 1, output, state});
    auto target = read_node(t.addr);
    if (!target) return;
    key_.push_back(b);
    node = *target;
    output += t.output;
    state = aut.accept(state, b);
  }
  frames_.push_back({node, 0, output, state});
  bool include_self = lower.kind != Bound::Kind::Excluded;
  if (include_self && node.is_final() && aut.is_match(state) && !beyond_upper(key_)) {
    pending_output_ = output + node.final_output();
  }
}

bool FstStream::advance() {
  if (pending_output_) {
    output_ = *pending_output_;
    pending_output_.reset();
    if (++yielded_ > fst_.len()) {
      fail(FstError::corrupt_node(fst_.root_addr()));
      return false;
    }
    return true;
  }
  const TermAutomaton& aut = *automaton_;
  while (!frames_.empty()) {
    Frame& frame = frames_.back();
    if (frame.next >= frame.node.len() || !aut.can_match(frame.state)) {
      frames_.pop_back();
      if (!frames_.empty()) key_.pop_back();
      continue;
    }
    fst::Transition t = frame.node.transition(frame.next);
    ++frame.next;
    TermAutomaton::State state = aut.accept(frame.state, t.input);
    uint64_t output = frame.output + t.output;
    auto target = read_node(t.addr);
    if (!target) return false;
    key_.push_back(t.input);
    frames_.push_back({*target, 0, output, state});
    if (beyond_upper(key_)) {
      frames_.clear();
      return false;
    }
    if (target->is_final() && aut.is_match(state)) {
      // A walk that yields more keys than the footer counts is going round a
      // forged graph.
      if (++yielded_ > fst_.len()) {
        fail(FstError::corrupt_node(target->addr()));
        return false;
      }
      output_ = output + target->final_output();
      return true;
    }
  }
  return false;
}

}  // namespace lumidex
