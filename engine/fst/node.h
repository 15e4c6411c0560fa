// Transducer nodes: the three encodings, written forwards, decoded backwards.
//
// A node's address is the offset of its last byte (the state byte) from the
// first byte of the file; nodes are written after all of their targets.
// Address 0 is the empty final node (never written). Packed ints: pack.h.
//
// State byte top bits 11 - one transition to the node written just before,
// output 0, not final:
//   [input, only when it has no common code] [state 0xC0 | code]
// Top bits 10 - one transition, not final (o = pack size of a non-zero
// output, else 0; d = first-byte address - target, 0 for target 0):
//   [output: o] [d: t] [sizes t<<4|o] [input if no code] [state 0x80 | code]
// Top bits 00/01 - any other node (final, or 0 or >= 2 transitions):
//   [final output: o, only when final and o > 0]
//   [outputs: n*o, transition n-1 first]  [deltas: n*t, transition n-1 first]
//   [inputs: n, transition n-1 first]     [index: 256, only when n > 32]
//   [sizes t<<4|o] [count: only when state & 0x3F == 0; n, or 1 for 256]
//   [state: 0x40 if final | n when 1 <= n <= 63]
// The index maps each byte to the index of its transition, or 255 (a value
// >= n means absent, which lets n = 256 use 255 as a real index).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "engine/fst/error.h"

namespace lumidex::fst {

inline constexpr uint64_t EMPTY_ADDRESS = 0;
// Marks "no node" while building; no written node can have it.
inline constexpr uint64_t NONE_ADDRESS = 1;
inline constexpr uint64_t VERSION = 2;

struct BuilderTransition {
  uint8_t input = 0;
  uint64_t output = 0;
  uint64_t addr = NONE_ADDRESS;
  bool operator==(const BuilderTransition&) const = default;
};

// A node whose targets are all written.
struct BuilderNode {
  bool is_final = false;
  uint64_t final_output = 0;
  std::vector<BuilderTransition> trans;
  bool operator==(const BuilderNode&) const = default;
};

// Appends the encoding of `node` to `out`. `start` is the address its first
// byte will get; `last_addr` is the node written just before it (or NONE).
// REQUIRES: at most 256 transitions (stops the process otherwise).
void encode_node(const BuilderNode& node, uint64_t start, uint64_t last_addr, std::vector<uint8_t>& out);

// The longest encoding of a node that is not final and has one transition.
inline constexpr size_t MAX_ONE_SIZE = 19;

// Writes the encoding of the node `encode_node` would get for a non-final
// node with the one transition (input, output, target) and no final output,
// to out[0..n), and returns n. out must have MAX_ONE_SIZE + 8 bytes of room
// (packed ints are stored 8 bytes at a time).
size_t encode_one_transition(uint8_t input, uint64_t output, uint64_t target, uint64_t start, uint64_t last_addr,
                             uint8_t* out);

struct Transition {
  uint8_t input = 0;
  uint64_t output = 0;
  uint64_t addr = 0;  // UINT64_MAX when the stored delta is impossible
};

// A decoded view of one node inside the transducer's node bytes. Cheap to
// copy; reading its transitions never leaves the node's own byte range.
class Node {
 public:
  // `data` is the node area (the file without its 16-byte footer). Fails when
  // the node would start before byte 0 or its sizes are impossible.
  static std::expected<Node, FstError> read(std::span<const uint8_t> data, uint64_t addr, uint64_t version);
  // read() into this node, for a walk that keeps its nodes in place: false
  // when corrupt (read() would give FstError::corrupt_node(addr)), and then
  // the node is left unusable.
  bool decode(std::span<const uint8_t> data, uint64_t addr, uint64_t version);

  bool is_final() const { return is_final_; }
  uint64_t final_output() const { return final_output_; }
  size_t len() const { return ntrans_; }
  uint64_t addr() const { return addr_; }
  // The address of the node's first byte (0 for the empty final node).
  uint64_t first_byte() const { return start_; }
  // REQUIRES: i < len().
  Transition transition(size_t i) const;
  uint8_t input(size_t i) const;
  // Transition i's target alone (its output not read). REQUIRES: i < len().
  uint64_t target(size_t i) const;
  // The index of the transition on `input`.
  std::optional<size_t> find_input(uint8_t input) const;

 private:
  enum class Encoding : uint8_t { EmptyFinal, OneNext, One, Any };

  const uint8_t* data_ = nullptr;
  uint64_t addr_ = 0;
  uint64_t start_ = 0;  // first-byte address
  Encoding encoding_ = Encoding::EmptyFinal;
  bool is_final_ = true;
  uint64_t final_output_ = 0;
  size_t ntrans_ = 0;
  // One / OneNext: the single transition.
  Transition one_;
  // Any: the ends (exclusive) of the runs and the field sizes.
  uint64_t inputs_end_ = 0;
  uint64_t deltas_end_ = 0;
  uint64_t outputs_end_ = 0;
  uint64_t index_start_ = 0;
  bool has_index_ = false;
  uint8_t tsize_ = 0;
  uint8_t osize_ = 0;
};

}  // namespace lumidex::fst
