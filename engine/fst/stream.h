// FstStream: the keys of a transducer in increasing byte order, with their
// outputs, optionally filtered by a TermAutomaton and bounded by a key range.
//
// A depth-first walk keeps one frame per byte of the current key: the node,
// its next transition, the output so far and the automaton state. A frame
// whose state `can_match` rejects is dropped with its whole subtree. Each
// step decodes at most the nodes it enters and allocates nothing once the
// key and frame buffers have grown to the longest key.
//
// A corrupt node ends the stream; `error()` then says why.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/fst/automaton.h"
#include "engine/fst/fst.h"

namespace lumidex {

struct Bound {
  enum class Kind : uint8_t { Included, Excluded, Unbounded };
  Kind kind = Kind::Unbounded;
  std::vector<uint8_t> key;

  static Bound included(std::span<const uint8_t> key) { return {Kind::Included, {key.begin(), key.end()}}; }
  static Bound excluded(std::span<const uint8_t> key) { return {Kind::Excluded, {key.begin(), key.end()}}; }
  static Bound unbounded() { return {}; }
};

class FstStream {
 public:
  // `automaton` null: every key. The automaton is shared with its other users.
  FstStream(Fst fst, std::shared_ptr<const TermAutomaton> automaton, Bound lower = Bound::unbounded(),
            Bound upper = Bound::unbounded());

  // Moves to the next key; false when the stream is exhausted (or failed).
  bool advance();
  std::span<const uint8_t> key() const { return key_; }
  uint64_t output() const { return output_; }

  const std::optional<FstError>& error() const { return error_; }
  // Nodes decoded so far (the work the walk did).
  uint64_t nodes_visited() const { return nodes_visited_; }

 private:
  struct Frame {
    fst::Node node;
    size_t next = 0;
    uint64_t output = 0;
    TermAutomaton::State state = 0;
  };

  void seek_lower(const Bound& lower);
  bool beyond_upper(std::span<const uint8_t> key) const;
  std::optional<fst::Node> read_node(uint64_t addr);
  void fail(FstError error);

  Fst fst_;
  std::shared_ptr<const TermAutomaton> automaton_;
  Bound upper_;
  std::vector<Frame> frames_;
  std::vector<uint8_t> key_;
  // The key the stream starts on when it is yielded before any transition
  // (the empty key, or an included lower bound present in the transducer).
  std::optional<uint64_t> pending_output_;
  uint64_t output_ = 0;
  uint64_t yielded_ = 0;
  uint64_t nodes_visited_ = 0;
  std::optional<FstError> error_;
};

}  // namespace lumidex
