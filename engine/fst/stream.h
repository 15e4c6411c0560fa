// FstStream: the keys of a transducer in increasing byte order, with their
// outputs, optionally filtered by a TermAutomaton and bounded by a key range.
//
// A depth-first walk keeps one frame per byte of the current key: the node,
// its next transition, the output so far and the automaton state. A
// transition into a state that `can_match` rejects is skipped without
// decoding its target, so the whole subtree costs one table look-up. An
// automaton that is a plain table (`TermAutomaton::table`) is read directly,
// without a virtual call per byte. Each step decodes at most the nodes it
// enters and allocates nothing once the key and frame buffers have grown to
// the longest key.
//
// The walk is bounded by what the transducer can honestly hold (WalkLimit):
// a forged graph whose paths are far more than its keys ends the stream with
// a WalkTooLong error instead of keeping the caller busy for ever. A corrupt
// node also ends the stream; `error()` then says why.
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

// The most nodes an honest walk can decode. A walk enters every prefix of a
// key at most once and, in a transducer the builder wrote, every node it
// enters starts a prefix of some key; so it decodes at most 1 + the sum of
// the key lengths, which (keys + 1) * (longest key + 1) bounds.
struct WalkLimit {
  uint64_t keys = 0;         // how many keys the transducer holds
  uint64_t longest_key = 0;  // how long a key it can hold
  uint64_t max_nodes() const;
};

class FstStream {
 public:
  // `automaton` null: every key. The automaton is shared with its other users.
  // `limit`: what the caller knows of the keys (a term dictionary knows how
  // many terms its store holds); it only ever tightens the transducer's own
  // figures, its key count and its root address (addresses fall strictly
  // along a path, so no key is longer than the root address).
  FstStream(Fst fst, std::shared_ptr<const TermAutomaton> automaton, Bound lower = Bound::unbounded(),
            Bound upper = Bound::unbounded(), std::optional<WalkLimit> limit = std::nullopt);

  // Moves to the next key; false when the stream is exhausted (or failed).
  bool advance();
  std::span<const uint8_t> key() const { return key_; }
  uint64_t output() const { return output_; }

  const std::optional<FstError>& error() const { return error_; }
  // Nodes decoded so far (the work the walk did).
  uint64_t nodes_visited() const { return nodes_visited_; }
  // The nodes the walk may decode before it ends with WalkTooLong.
  uint64_t max_nodes() const { return max_nodes_; }

 private:
  struct Frame {
    fst::Node node;
    size_t next = 0;
    uint64_t output = 0;
    TermAutomaton::State state = 0;
  };

  template <typename Automaton>
  bool walk(const Automaton& automaton);
  void seek_lower(const Bound& lower);
  bool beyond_upper(std::span<const uint8_t> key) const;
  std::optional<fst::Node> read_node(uint64_t addr);
  // Counts the node against the walk's bound; false (and the stream failed)
  // past it or when the node does not decode.
  bool decode_node(uint64_t addr, fst::Node& out);
  void fail(FstError error);

  Fst fst_;
  std::shared_ptr<const TermAutomaton> automaton_;
  std::optional<DfaTable> table_;  // the automaton's own table, when it has one
  uint64_t max_nodes_ = 0;
  Bound upper_;
  // The walk's frames are frames_[0, depth_); those above are spare.
  std::vector<Frame> frames_;
  size_t depth_ = 0;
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
