/*
 * Collects the input bytes on an FST's transitions, either over all nodes or over the first levels
 * from the root. The full scan walks the node storage backwards from the root without following
 * transitions, and checks that each target named is a node it met. The level scan follows targets
 * breadth first.
 */
#include "engine/fst/alphabet.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace lumidex {

namespace {

constexpr uint64_t HEADER_BYTES = 16;

}  // namespace

std::expected<ByteSet, FstError> transition_inputs(const Fst& fst) {
  ByteSet inputs;
  const uint64_t root = fst.root_addr();
  if (root == fst::EMPTY_ADDRESS) return inputs;
  // One bit per address: the nodes' addresses met, and the targets named.
  const size_t words = static_cast<size_t>(root / 64 + 1);
  // Sized by the root, the highest address: a root at 130 needs 3 words.
  std::vector<uint64_t> nodes(words, 0);
  std::vector<uint64_t> targets(words, 0);
  uint64_t addr = root;
  while (true) {
    auto node = fst.node(addr);
    if (!node) return std::unexpected(node.error());
    nodes[addr / 64] |= uint64_t{1} << (addr % 64);
    for (size_t i = 0; i < node->len(); ++i) {
      inputs.set(node->input(i));
      const uint64_t target = node->target(i);
      if (target == fst::EMPTY_ADDRESS) continue;
      // Targets must lie below the node naming them, which also keeps the bitmap index in range.
      if (target >= addr) return std::unexpected(FstError::corrupt_node(addr));
      targets[target / 64] |= uint64_t{1} << (target % 64);
    }
    const uint64_t first = node->first_byte();
    if (first == HEADER_BYTES) break;
    if (first < HEADER_BYTES) return std::unexpected(FstError::corrupt_node(addr));
    // Nodes are adjacent and addressed by their last byte, so the next one ends just before this
    // one's first byte.
    addr = first - 1;
  }
  for (size_t w = 0; w < words; ++w) {
    // A leftover bit is a target that no node starts from; bit 3 of word 1 reports address 67.
    if ((targets[w] & ~nodes[w]) != 0) {
      return std::unexpected(
          FstError::corrupt_node(w * 64 + static_cast<uint64_t>(__builtin_ctzll(targets[w] & ~nodes[w]))));
    }
  }
  return inputs;
}

std::expected<ByteSet, FstError> leading_inputs(const Fst& fst, unsigned depth) {
  ByteSet inputs;
  if (depth == 0 || fst.root_addr() == fst::EMPTY_ADDRESS) return inputs;
  // Nodes are shared between branches, so a level's distinct targets are
  // decoded once each.
  std::vector<uint64_t> level = {fst.root_addr()};
  std::vector<uint64_t> next;
  for (unsigned step = 0; step < depth && !level.empty(); ++step) {
    next.clear();
    for (uint64_t addr : level) {
      auto node = fst.node(addr);
      if (!node) return std::unexpected(node.error());
      for (size_t i = 0; i < node->len(); ++i) {
        inputs.set(node->input(i));
        const uint64_t target = node->target(i);
        if (target != fst::EMPTY_ADDRESS) next.push_back(target);
      }
    }
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    level.swap(next);
  }
  return inputs;
}

}  // namespace lumidex
