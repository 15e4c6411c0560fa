/*
 * Turns sorted keys into transducer bytes, keeping the path of the latest key open and freezing
 * nodes once no later key can reach them. `insert` checks the order, moves outputs along the
 * shared prefix, has `compile_from` freeze what lies below the split, then stacks the new suffix.
 * Freezing runs from the deepest node up, because a transition needs its target's address, and the
 * registry supplies the address of an equal node already written. `finish` must come last, as it
 * freezes the root and appends the footer.
 */
#include "engine/fst/builder.h"

#include <algorithm>
#include <compare>

#include "engine/common/assert.h"
#include "engine/common/binary_serializable.h"

namespace lumidex::fst {

std::expected<Builder, FstError> Builder::create(Write& out, uint64_t type) {
  Builder builder(out);
  builder.registry_ = std::make_unique<Registry>();
  builder.pending_.reserve(FLUSH_AT + 1024);
  binary::put_le<uint64_t>(builder.pending_, VERSION);
  binary::put_le<uint64_t>(builder.pending_, type);
  // The 16 header bytes count as written, so the first node starts at address 16.
  builder.written_ = builder.pending_.size();
  builder.push_empty(false);
  return builder;
}

std::expected<MapBuilder, FstError> MapBuilder::create(Write& out) {
  auto builder = Builder::create(out, 0);
  if (!builder) return std::unexpected(builder.error());
  return MapBuilder(std::move(*builder));
}

void Builder::push_empty(bool is_final) {
  // Growing the vector moves its nodes, so no reference into stack_ may be held across this call.
  if (depth_ == stack_.size()) stack_.emplace_back();
  UnfinishedNode& u = stack_[depth_++];
  u.node.is_final = is_final;
  u.node.final_output = 0;
  u.node.trans.clear();
  u.has_last = false;
}

// Gives back to everything below a transition the output that the transition lost, so earlier keys
// keep their sums. With "ab" = 5 and then "ac" = 3, the 'a' transition drops to 3 and the
// remaining 2 moves onto 'b', while 'c' gets 0.
void Builder::add_output_prefix(size_t depth, uint64_t prefix) {
  UnfinishedNode& u = stack_[depth];
  if (u.node.is_final) u.node.final_output += prefix;
  for (BuilderTransition& t : u.node.trans) t.output += prefix;
  if (u.has_last) u.last.output += prefix;
}

std::expected<void, FstError> Builder::insert(std::span<const uint8_t> key, uint64_t value) {
  // The prefix shared with the previous key is also the path of pending
  // transitions the key follows; the first byte past it gives the order.
  size_t shared = 0;
  if (has_previous_) {
    const size_t n = std::min(key.size(), previous_key_.size());
    shared =
        static_cast<size_t>(std::mismatch(key.begin(), key.begin() + n, previous_key_.begin()).first - key.begin());
    // When one key is a prefix of the other, the new one must be longer: "ab" after "abc" has
    // shared = n = 2 and 2 <= 3, so it is refused. Both refusals return before any state changes.
    const bool less = shared < n ? key[shared] < previous_key_[shared] : key.size() <= previous_key_.size();
    if (less) {
      if (key.size() == previous_key_.size() && shared == n) return std::unexpected(FstError::duplicate_key(key));
      return std::unexpected(FstError::out_of_order(previous_key_, key));
    }
  }
  previous_key_.assign(key.begin(), key.end());
  has_previous_ = true;
  if (key.empty()) {
    // Only possible for the first key: the stack holds the root alone.
    stack_[0].node.is_final = true;
    stack_[0].node.final_output = value;
    num_keys_ = 1;
    return {};
  }
  // Walk the shared prefix, leaving on each pending transition only the part
  // of its output this key shares too.
  size_t depth = 0;
  // After an insert, stack_[i].last holds byte i of that key, so a pending transition exists at
  // each depth walked here.
  while (depth < shared) {
    uint64_t pending = stack_[depth].last.output;
    uint64_t common = std::min(pending, value);
    uint64_t rest = pending - common;
    stack_[depth].last.output = common;
    if (rest > 0) add_output_prefix(depth + 1, rest);
    value -= common;
    ++depth;
  }
  ++num_keys_;
  auto frozen = compile_from(depth);
  if (!frozen) return frozen;
  UnfinishedNode& at = stack_[depth];
  at.has_last = true;
  // The order check guarantees key.size() > shared, so key[depth] exists. This transition takes
  // all of the value that is left, and those after it carry 0.
  at.last = {key[depth], value};
  for (size_t i = depth + 1; i < key.size(); ++i) {
    push_empty(false);
    stack_[depth_ - 1].has_last = true;
    stack_[depth_ - 1].last = {key[i], 0};
  }
  push_empty(true);
  return {};
}

// Freezes the nodes deeper than `depth`, handing each address to the parent. The deepest one has
// no pending transition, hence the NONE start. If the new key extends the previous one, nothing is
// popped and the top node stays as it is.
std::expected<void, FstError> Builder::compile_from(size_t depth) {
  uint64_t addr = NONE_ADDRESS;
  while (depth_ > depth + 1) {
    // One expression, so that no result is built up front (building an
    // empty one zeroed the whole error on every node).
    auto compiled = compile_unfinished(stack_[--depth_], addr);
    if (!compiled) return std::unexpected(compiled.error());
    addr = *compiled;
  }
  if (addr != NONE_ADDRESS) {
    UnfinishedNode& top = stack_[depth_ - 1];
    top.node.trans.push_back({top.last.input, top.last.output, addr});
    top.has_last = false;
  }
  return {};
}

std::expected<uint64_t, FstError> Builder::compile_unfinished(UnfinishedNode& u, uint64_t addr) {
  if (addr == NONE_ADDRESS) return compile(u.node);
  u.has_last = false;
  // The link of a chain (most nodes): compiled without making the node.
  if (!u.node.is_final && u.node.final_output == 0 && u.node.trans.empty()) {
    return compile_one(u.last.input, u.last.output, addr);
  }
  // Keys arrive in increasing order, so appending keeps the transitions sorted by input.
  u.node.trans.push_back({u.last.input, u.last.output, addr});
  return compile(u.node);
}

std::expected<uint64_t, FstError> Builder::compile(const BuilderNode& node) {
  // A final node with no transitions and no output takes no bytes: all such nodes share this fixed
  // address.
  if (node.is_final && node.trans.empty() && node.final_output == 0) return EMPTY_ADDRESS;
  uint64_t* cell = nullptr;
  // Testing the last transition is enough for a shortcut: if an earlier one leads to the last
  // node, the cost is just a lookup.
  if (leads_to_last(node.trans.empty() ? NONE_ADDRESS : node.trans.back().addr)) {
    cell = registry_->add(Registry::hash(node), node);
  } else {
    Registry::Lookup lookup = registry_->find(node);
    if (lookup.found != NONE_ADDRESS) return lookup.found;
    cell = lookup.addr;
  }
  const size_t before = pending_.size();
  // written_ must still be the address of this node's first byte here; `wrote` advances it
  // afterwards.
  encode_node(node, written_, last_addr_, pending_);
  return wrote(pending_.size() - before, cell);
}

std::expected<uint64_t, FstError> Builder::compile_one(uint8_t input, uint64_t output, uint64_t target) {
  const uint64_t hash = Registry::hash_one(input, output, target);
  registry_->prefetch(hash);
  // Encoded while the bucket loads (most such nodes are new), dropped on a hit.
  uint8_t bytes[MAX_ONE_SIZE + 8];
  const size_t size = encode_one_transition(input, output, target, written_, last_addr_, bytes);
  uint64_t* cell = nullptr;
  if (leads_to_last(target)) {
    cell = registry_->add_one(hash, input, output, target);
  } else {
    Registry::Lookup lookup = registry_->find_one(hash, input, output, target);
    if (lookup.found != NONE_ADDRESS) return lookup.found;
    cell = lookup.addr;
  }
  pending_.insert(pending_.end(), bytes, bytes + size);
  return wrote(size, cell);
}

std::expected<uint64_t, FstError> Builder::wrote(size_t size, uint64_t* registry_addr) {
  written_ += size;
  // A node's address is that of its last byte: 3 bytes written from 16 give written_ = 19 and
  // address 18.
  last_addr_ = written_ - 1;
  *registry_addr = last_addr_;
  if (pending_.size() >= FLUSH_AT) {
    auto flushed = write_pending();
    if (!flushed) return std::unexpected(flushed.error());
  }
  return last_addr_;
}

std::expected<void, FstError> Builder::write_pending() {
  auto written = out_->write_all(pending_);
  // Cleared even when the write failed, so the same bytes are not handed over twice.
  pending_.clear();
  if (!written) return std::unexpected(FstError::from_io(written.error()));
  return {};
}

std::expected<void, FstError> Builder::finish() {
  auto frozen = compile_from(0);
  if (!frozen) return frozen;
  LUMIDEX_ASSERT(depth_ == 1, "assertion failed: self.unfinished.len() == 1");
  // `compile_from` leaves the root open, so it is compiled here, before its address goes into the
  // footer.
  auto root = compile(stack_[0].node);
  if (!root) return std::unexpected(root.error());
  binary::put_le<uint64_t>(pending_, num_keys_);
  binary::put_le<uint64_t>(pending_, *root);
  written_ += 16;
  auto written = write_pending();
  if (!written) return written;
  auto flushed = out_->flush();
  if (!flushed) return std::unexpected(FstError::from_io(flushed.error()));
  return {};
}

}  // namespace lumidex::fst
