#include "engine/fst/stream.h"

#include <algorithm>

namespace lumidex {

namespace {

std::shared_ptr<const TermAutomaton> always_match() {
  static const auto instance = std::make_shared<const AlwaysMatch>();
  return instance;
}

// The walk's view of an automaton: through its virtual operations...
struct VirtualSteps {
  const TermAutomaton& automaton;
  TermAutomaton::State accept(TermAutomaton::State state, uint8_t byte) const { return automaton.accept(state, byte); }
  bool can_match(TermAutomaton::State state) const { return automaton.can_match(state); }
  bool is_match(TermAutomaton::State state) const { return automaton.is_match(state); }
};

// ... or straight from its table. The walk never keeps a frame in the dead
// state, so `accept` needs no check for it.
struct TableSteps {
  const uint32_t* next;
  const uint8_t* matching;
  TermAutomaton::State accept(TermAutomaton::State state, uint8_t byte) const { return next[state * 256 + byte]; }
  bool can_match(TermAutomaton::State state) const { return state != DfaTable::DEAD; }
  bool is_match(TermAutomaton::State state) const { return matching[state] != 0; }
};

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t product;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

}  // namespace

uint64_t WalkLimit::max_nodes() const {
  return saturating_mul(keys == UINT64_MAX ? keys : keys + 1,
                        longest_key == UINT64_MAX ? longest_key : longest_key + 1);
}

FstStream::FstStream(Fst fst, std::shared_ptr<const TermAutomaton> automaton, Bound lower, Bound upper,
                     std::optional<WalkLimit> limit)
    : fst_(std::move(fst)), automaton_(automaton ? std::move(automaton) : always_match()), upper_(std::move(upper)) {
  WalkLimit bound{fst_.len(), fst_.root_addr()};
  if (limit) bound = {std::min(bound.keys, limit->keys), std::min(bound.longest_key, limit->longest_key)};
  max_nodes_ = bound.max_nodes();
  table_ = automaton_->table();
  if (table_ && (table_->num_states() == 0 || table_->next.size() != table_->num_states() * 256)) table_.reset();
  frames_.reserve(16);
  key_.reserve(16);
  seek_lower(lower);
  depth_ = frames_.size();
}

void FstStream::fail(FstError error) {
  error_ = std::move(error);
  frames_.clear();
  depth_ = 0;
  pending_output_.reset();
}

bool FstStream::decode_node(uint64_t addr, fst::Node& out) {
  if (nodes_visited_ == max_nodes_) {
    fail(FstError::walk_too_long(max_nodes_));
    return false;
  }
  ++nodes_visited_;
  if (!fst_.decode_node(addr, out)) {
    fail(FstError::corrupt_node(addr));
    return false;
  }
  return true;
}

std::optional<fst::Node> FstStream::read_node(uint64_t addr) {
  fst::Node node;
  if (!decode_node(addr, node)) return std::nullopt;
  return node;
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
  // No frame ever holds a state that cannot match (the walk relies on it):
  // where the bound's path reaches one, the frames stop.
  bool alive = aut.can_match(state);
  for (uint8_t b : bound) {
    if (!alive) return;
    size_t i = 0;
    while (i < node.len() && node.input(i) < b) ++i;
    if (i == node.len() || node.input(i) != b) {
      frames_.push_back({node, i, output, state});
      return;
    }
    fst::Transition t = node.transition(i);
    frames_.push_back({node, i + 1, output, state});
    const TermAutomaton::State next = aut.accept(state, b);
    if (!aut.can_match(next)) return;
    auto target = read_node(t.addr);
    if (!target) return;
    key_.push_back(b);
    node = *target;
    output += t.output;
    state = next;
  }
  if (alive) frames_.push_back({node, 0, output, state});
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
  if (table_) return walk(TableSteps{table_->next.data(), table_->is_match.data()});
  return walk(VirtualSteps{*automaton_});
}

template <typename Automaton>
bool FstStream::walk(const Automaton& aut) {
  while (depth_ > 0) {
    Frame& frame = frames_[depth_ - 1];
    if (frame.next >= frame.node.len()) {
      if (--depth_ > 0) key_.pop_back();
      continue;
    }
    const size_t i = frame.next++;
    const uint8_t input = frame.node.input(i);
    const TermAutomaton::State state = aut.accept(frame.state, input);
    // Nothing below can match: the branch costs this look-up, its node is
    // never decoded and its output never read.
    if (!aut.can_match(state)) continue;
    const fst::Transition t = frame.node.transition(i);
    const uint64_t output = frame.output + t.output;
    // The target is decoded in place in its new frame (`frame` is not used
    // again: the push may move it). Frames past the depth are kept for the
    // next descent: building a fresh frame per step (zeroing its node, then
    // copying it in) was most of a full walk's own time.
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& next = frames_[depth_++];
    next.next = 0;
    next.output = output;
    next.state = state;
    if (!decode_node(t.addr, next.node)) return false;
    key_.push_back(input);
    if (upper_.kind != Bound::Kind::Unbounded && beyond_upper(key_)) {
      depth_ = 0;
      return false;
    }
    const fst::Node& target = next.node;
    if (target.is_final() && aut.is_match(state)) {
      // A walk that yields more keys than the footer counts is going round a
      // forged graph.
      if (++yielded_ > fst_.len()) {
        fail(FstError::corrupt_node(target.addr()));
        return false;
      }
      output_ = output + target.final_output();
      return true;
    }
  }
  return false;
}

}  // namespace lumidex
