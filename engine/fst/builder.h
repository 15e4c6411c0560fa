// Builder / MapBuilder: write a minimal acyclic transducer from keys given in
// strictly increasing byte order, each with a u64 output.
//
// File layout (little-endian): u64 version 2, u64 type 0, the nodes
// (node.h, bottom-up), u64 number of keys, u64 root address.
//
// Outputs are pushed towards the root along shared prefixes: each transition
// keeps the part of its output that all keys through it share.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "engine/common/writer.h"
#include "engine/fst/error.h"
#include "engine/fst/node.h"
#include "engine/fst/registry.h"

namespace lumidex::fst {

class Builder {
 public:
  // `out` must outlive the builder; nothing reaches it before the first
  // FLUSH_AT bytes of nodes or `finish`.
  static std::expected<Builder, FstError> create(Write& out, uint64_t type);

  std::expected<void, FstError> insert(std::span<const uint8_t> key, uint64_t value);
  // Writes the remaining nodes and the footer, then flushes the writer.
  std::expected<void, FstError> finish();

  uint64_t len() const { return num_keys_; }
  // Bytes of the transducer so far, handed to the writer or not.
  uint64_t bytes_written() const { return written_; }

 private:
  struct PendingTransition {
    uint8_t input = 0;
    uint64_t output = 0;
  };
  struct UnfinishedNode {
    BuilderNode node;
    bool has_last = false;
    PendingTransition last;
  };

  explicit Builder(Write& out) : out_(&out) {}
  void push_empty(bool is_final);
  void add_output_prefix(size_t depth, uint64_t prefix);
  std::expected<void, FstError> compile_from(size_t depth);
  std::expected<uint64_t, FstError> compile(const BuilderNode& node);
  // Compiles `u`, completing its pending transition with `addr` unless NONE.
  std::expected<uint64_t, FstError> compile_unfinished(UnfinishedNode& u, uint64_t addr);
  // A node with a transition to the node written last is new: every node the
  // registry knows was written before that one, so none can lead to it. Its
  // lookup is then skipped (it would miss); the registry still records it, as
  // a miss does. After the first new node of a key's unique suffix, every
  // node above it is new, and their buckets are written without waiting for
  // them to load.
  bool leads_to_last(uint64_t target) const { return target == last_addr_ && last_addr_ != NONE_ADDRESS; }
  // compile() of a non-final node with this one transition and no final output.
  std::expected<uint64_t, FstError> compile_one(uint8_t input, uint64_t output, uint64_t target);
  // Accounts for the `size` bytes of a new node just added to pending_ and
  // records its address in the registry cell.
  std::expected<uint64_t, FstError> wrote(size_t size, uint64_t* registry_addr);
  // Hands the bytes gathered so far to the writer.
  std::expected<void, FstError> write_pending();

  Write* out_;
  uint64_t written_ = 0;
  // stack_[0..depth_) are the unfinished nodes; entries beyond are kept for
  // reuse so that their transition vectors keep their capacity.
  std::vector<UnfinishedNode> stack_;
  size_t depth_ = 0;
  std::unique_ptr<Registry> registry_;
  std::vector<uint8_t> previous_key_;
  bool has_previous_ = false;
  uint64_t last_addr_ = NONE_ADDRESS;
  uint64_t num_keys_ = 0;
  // Nodes are encoded here and handed to the writer in pieces of about
  // FLUSH_AT bytes: one call through the writer layers per piece instead of
  // one per node. A write error shows at the next hand-off or at `finish`.
  static constexpr size_t FLUSH_AT = 32 * 1024;
  std::vector<uint8_t> pending_;
};

// A transducer whose outputs are the values given with the keys (type 0).
class MapBuilder {
 public:
  static std::expected<MapBuilder, FstError> create(Write& out);
  std::expected<void, FstError> insert(std::span<const uint8_t> key, uint64_t value) {
    return builder_.insert(key, value);
  }
  std::expected<void, FstError> into_inner() { return builder_.finish(); }
  uint64_t len() const { return builder_.len(); }
  uint64_t bytes_written() const { return builder_.bytes_written(); }

 private:
  explicit MapBuilder(Builder builder) : builder_(std::move(builder)) {}
  Builder builder_;
};

}  // namespace lumidex::fst
