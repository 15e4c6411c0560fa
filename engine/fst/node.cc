#include "engine/fst/node.h"

#include "engine/common/assert.h"
#include "engine/fst/common_inputs.h"
#include "engine/fst/pack.h"

namespace lumidex::fst {

namespace {

constexpr uint8_t STATE_ONE_NEXT = 0xC0;
constexpr uint8_t STATE_ONE = 0x80;
constexpr uint8_t STATE_FINAL = 0x40;
constexpr size_t INDEX_THRESHOLD = 32;

uint64_t delta_of(uint64_t start, uint64_t target) { return target == EMPTY_ADDRESS ? 0 : start - target; }

void encode_one(const BuilderNode& node, uint64_t start, std::vector<uint8_t>& out) {
  const BuilderTransition& t = node.trans[0];
  uint64_t delta = delta_of(start, t.addr);
  uint8_t tsize = pack_size(delta);
  uint8_t osize = t.output == 0 ? 0 : pack_size(t.output);
  if (osize > 0) pack_uint(out, t.output, osize);
  pack_uint(out, delta, tsize);
  out.push_back(static_cast<uint8_t>(tsize << 4 | osize));
  uint8_t code = common_idx(t.input);
  if (code == 0) out.push_back(t.input);
  out.push_back(STATE_ONE | code);
}

void encode_any(const BuilderNode& node, uint64_t start, std::vector<uint8_t>& out) {
  size_t n = node.trans.size();
  uint8_t tsize = 0;
  uint64_t any_output = node.final_output;
  uint8_t osize = node.final_output == 0 ? 0 : pack_size(node.final_output);
  for (const BuilderTransition& t : node.trans) {
    tsize = std::max(tsize, pack_size(delta_of(start, t.addr)));
    any_output |= t.output;
    if (t.output != 0) osize = std::max(osize, pack_size(t.output));
  }
  if (any_output == 0) osize = 0;
  if (node.is_final && osize > 0) pack_uint(out, node.final_output, osize);
  if (osize > 0) {
    for (size_t i = n; i-- > 0;) pack_uint(out, node.trans[i].output, osize);
  }
  for (size_t i = n; i-- > 0;) pack_uint(out, delta_of(start, node.trans[i].addr), tsize);
  for (size_t i = n; i-- > 0;) out.push_back(node.trans[i].input);
  if (n > INDEX_THRESHOLD) {
    size_t index_at = out.size();
    out.resize(index_at + 256, 255);
    for (size_t i = 0; i < n; ++i) out[index_at + node.trans[i].input] = static_cast<uint8_t>(i);
  }
  out.push_back(static_cast<uint8_t>(tsize << 4 | osize));
  uint8_t state = node.is_final ? STATE_FINAL : 0;
  if (n >= 1 && n <= 63) {
    state |= static_cast<uint8_t>(n);
  } else {
    out.push_back(n == 256 ? 1 : static_cast<uint8_t>(n));
  }
  out.push_back(state);
}

}  // namespace

void encode_node(const BuilderNode& node, uint64_t start, uint64_t last_addr, std::vector<uint8_t>& out) {
  LUMIDEX_ASSERT(node.trans.size() <= 256, "assertion failed: node.trans.len() <= 256");
  if (!node.is_final && node.trans.size() == 1) {
    const BuilderTransition& t = node.trans[0];
    if (t.output == 0 && t.addr == last_addr && last_addr != NONE_ADDRESS) {
      uint8_t code = common_idx(t.input);
      if (code == 0) out.push_back(t.input);
      out.push_back(STATE_ONE_NEXT | code);
      return;
    }
    encode_one(node, start, out);
    return;
  }
  encode_any(node, start, out);
}

std::expected<Node, FstError> Node::read(std::span<const uint8_t> data, uint64_t addr, uint64_t version) {
  Node node;
  node.data_ = data.data();
  node.addr_ = addr;
  if (addr == EMPTY_ADDRESS) return node;
  auto corrupt = [addr]() { return std::unexpected(FstError::corrupt_node(addr)); };
  if (addr >= data.size()) return corrupt();
  // `pos` walks down from the state byte; `need(k)` claims the k bytes below it.
  uint64_t pos = addr;
  auto need = [&pos](uint64_t k) {
    if (k > pos) return false;
    pos -= k;
    return true;
  };
  uint8_t state = data[addr];
  node.is_final_ = false;
  node.final_output_ = 0;
  if ((state & 0xC0) == STATE_ONE_NEXT || (state & 0xC0) == STATE_ONE) {
    node.ntrans_ = 1;
    uint8_t code = state & 0x3F;
    if (code != 0) {
      node.one_.input = common_input(code);
    } else {
      if (!need(1)) return corrupt();
      node.one_.input = data[pos];
    }
    if ((state & 0xC0) == STATE_ONE_NEXT) {
      node.encoding_ = Encoding::OneNext;
      node.start_ = pos;
      if (pos == 0) return corrupt();
      node.one_.addr = pos - 1;
      return node;
    }
    node.encoding_ = Encoding::One;
    if (!need(1)) return corrupt();
    uint8_t sizes = data[pos];
    uint8_t tsize = sizes >> 4, osize = sizes & 0x0F;
    if (tsize > 8 || osize > 8) return corrupt();
    if (!need(tsize)) return corrupt();
    uint64_t delta = unpack_uint(&data[pos], tsize);
    if (!need(osize)) return corrupt();
    node.one_.output = unpack_uint(&data[pos], osize);
    node.start_ = pos;
    if (delta == 0) {
      node.one_.addr = EMPTY_ADDRESS;
    } else if (delta > pos) {
      return corrupt();
    } else {
      node.one_.addr = pos - delta;
    }
    return node;
  }
  node.encoding_ = Encoding::Any;
  node.is_final_ = (state & STATE_FINAL) != 0;
  size_t n = state & 0x3F;
  if (n == 0) {
    if (!need(1)) return corrupt();
    n = data[pos] == 1 ? 256 : data[pos];
  }
  node.ntrans_ = n;
  if (!need(1)) return corrupt();
  uint8_t sizes = data[pos];
  node.tsize_ = sizes >> 4;
  node.osize_ = sizes & 0x0F;
  if (node.tsize_ > 8 || node.osize_ > 8) return corrupt();
  node.has_index_ = version >= 2 && n > INDEX_THRESHOLD;
  if (node.has_index_) {
    if (!need(256)) return corrupt();
    node.index_start_ = pos;
  }
  node.inputs_end_ = pos;
  if (!need(n)) return corrupt();
  node.deltas_end_ = pos;
  if (!need(n * node.tsize_)) return corrupt();
  node.outputs_end_ = pos;
  if (!need(n * node.osize_)) return corrupt();
  if (node.is_final_ && node.osize_ > 0) {
    if (!need(node.osize_)) return corrupt();
    node.final_output_ = unpack_uint(&data[pos], node.osize_);
  }
  node.start_ = pos;
  return node;
}

uint8_t Node::input(size_t i) const {
  switch (encoding_) {
    case Encoding::Any: return data_[inputs_end_ - 1 - i];
    default: return one_.input;
  }
}

Transition Node::transition(size_t i) const {
  if (encoding_ != Encoding::Any) return one_;
  Transition t;
  t.input = data_[inputs_end_ - 1 - i];
  uint64_t delta = unpack_uint(data_ + deltas_end_ - (i + 1) * tsize_, tsize_);
  if (osize_ > 0) t.output = unpack_uint(data_ + outputs_end_ - (i + 1) * osize_, osize_);
  if (delta == 0) {
    t.addr = EMPTY_ADDRESS;
  } else if (delta > start_) {
    t.addr = UINT64_MAX;  // points before the file: the next read fails
  } else {
    t.addr = start_ - delta;
  }
  return t;
}

uint64_t Node::target(size_t i) const {
  if (encoding_ != Encoding::Any) return one_.addr;
  const uint64_t delta = unpack_uint(data_ + deltas_end_ - (i + 1) * tsize_, tsize_);
  if (delta == 0) return EMPTY_ADDRESS;
  return delta > start_ ? UINT64_MAX : start_ - delta;
}

std::optional<size_t> Node::find_input(uint8_t b) const {
  switch (encoding_) {
    case Encoding::EmptyFinal: return std::nullopt;
    case Encoding::One:
    case Encoding::OneNext:
      if (one_.input == b) return 0;
      return std::nullopt;
    case Encoding::Any:
      if (has_index_) {
        size_t i = data_[index_start_ + b];
        if (i >= ntrans_ || input(i) != b) return std::nullopt;
        return i;
      }
      for (size_t i = 0; i < ntrans_; ++i) {
        if (data_[inputs_end_ - 1 - i] == b) return i;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace lumidex::fst
