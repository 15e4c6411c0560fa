/*
 * Turns builder nodes into bytes and reads them back in place. Encoding picks the shortest form
 * that fits and puts the state byte last; decoding starts at that byte and works down, recording
 * where each run of fields ends. Transitions are then read on demand from those offsets, so the
 * field order in the encoder and in decode() must change together.
 */
#include "engine/fst/node.h"

#include <bit>
#include <cstring>

#include "engine/common/assert.h"
#include "engine/fst/common_inputs.h"
#include "engine/fst/pack.h"

namespace lumidex::fst {

namespace {

constexpr uint8_t STATE_ONE_NEXT = 0xC0;
constexpr uint8_t STATE_ONE = 0x80;
constexpr uint8_t STATE_FINAL = 0x40;
constexpr size_t INDEX_THRESHOLD = 32;

// Targets are written earlier, so a real distance is above 0 and 0 is free to mean the empty node.
// With start 40 and target 30 the delta is 10, and the decoder gets 40 - 10 = 30 back.
uint64_t delta_of(uint64_t start, uint64_t target) { return target == EMPTY_ADDRESS ? 0 : start - target; }

// Stores v's low n bytes at p, writing 8 (p must have room for them).
uint8_t* put_packed(uint8_t* p, uint64_t v, uint8_t n) {
  // The low n bytes come first in memory only on a little-endian machine.
  static_assert(std::endian::native == std::endian::little);
  std::memcpy(p, &v, 8);
  return p + n;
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
  const bool has_index = n > INDEX_THRESHOLD;
  // The state byte has six bits for the count. Zero there announces a count byte, so both 0 and
  // anything above 63 need one.
  const bool has_count = n == 0 || n > 63;
  // A final node with two transitions and one-byte outputs and deltas takes 1 + 2 * 3 + 1 + 1 = 9
  // bytes.
  const size_t size = (node.is_final ? osize : 0) + n * (osize + tsize + 1) + (has_index ? 256 : 0) + 1 + has_count + 1;
  // Room for the last packed int's whole word, cut off below.
  const size_t at = out.size();
  out.resize(at + size + 8);
  uint8_t* p = out.data() + at;
  // Written even when the final output is 0, because the decoder claims these bytes for any final
  // node with a non-zero output size.
  if (node.is_final && osize > 0) p = put_packed(p, node.final_output, osize);
  if (osize > 0) {
    // Storing the last transition first puts transition i at a fixed distance, (i + 1) * osize,
    // below the run's end, which is the end the decoder knows.
    for (size_t i = n; i-- > 0;) p = put_packed(p, node.trans[i].output, osize);
  }
  for (size_t i = n; i-- > 0;) p = put_packed(p, delta_of(start, node.trans[i].addr), tsize);
  for (size_t i = n; i-- > 0;) *p++ = node.trans[i].input;
  if (has_index) {
    std::memset(p, 255, 256);
    for (size_t i = 0; i < n; ++i) p[node.trans[i].input] = static_cast<uint8_t>(i);
    p += 256;
  }
  *p++ = static_cast<uint8_t>(tsize << 4 | osize);
  uint8_t state = node.is_final ? STATE_FINAL : 0;
  if (has_count) {
    *p++ = n == 256 ? 1 : static_cast<uint8_t>(n);
  } else {
    state |= static_cast<uint8_t>(n);
  }
  *p++ = state;
  LUMIDEX_ASSERT(static_cast<size_t>(p - (out.data() + at)) == size, "encoded node size");
  out.resize(at + size);
}

}  // namespace

size_t encode_one_transition(uint8_t input, uint64_t output, uint64_t target, uint64_t start, uint64_t last_addr,
                             uint8_t* out) {
  uint8_t* p = out;
  const uint8_t code = common_idx(input);
  // The short form stores no target: the decoder takes the byte just below this node's first byte.
  // It is therefore valid only when the target was the last node written.
  if (output == 0 && target == last_addr && last_addr != NONE_ADDRESS) {
    if (code == 0) *p++ = input;
    *p++ = STATE_ONE_NEXT | code;
    return static_cast<size_t>(p - out);
  }
  const uint64_t delta = delta_of(start, target);
  const uint8_t tsize = pack_size(delta);
  const uint8_t osize = output == 0 ? 0 : pack_size(output);
  if (osize > 0) p = put_packed(p, output, osize);
  p = put_packed(p, delta, tsize);
  *p++ = static_cast<uint8_t>(tsize << 4 | osize);
  if (code == 0) *p++ = input;
  *p++ = STATE_ONE | code;
  return static_cast<size_t>(p - out);
}

void encode_node(const BuilderNode& node, uint64_t start, uint64_t last_addr, std::vector<uint8_t>& out) {
  LUMIDEX_ASSERT(node.trans.size() <= 256, "assertion failed: node.trans.len() <= 256");
  // The one-transition forms have no final flag, so a final node with one transition takes the
  // general form.
  if (!node.is_final && node.trans.size() == 1) {
    const BuilderTransition& t = node.trans[0];
    uint8_t bytes[MAX_ONE_SIZE + 8];
    const size_t n = encode_one_transition(t.input, t.output, t.addr, start, last_addr, bytes);
    out.insert(out.end(), bytes, bytes + n);
    return;
  }
  encode_any(node, start, out);
}

std::expected<Node, FstError> Node::read(std::span<const uint8_t> data, uint64_t addr, uint64_t version) {
  Node node;
  if (!node.decode(data, addr, version)) return std::unexpected(FstError::corrupt_node(addr));
  return node;
}

// For the 9-byte node above, stored at 16..24, the state is at 24 and the sizes at 23. The inputs
// end at 23, the deltas at 21 and the outputs at 19, each exclusive; the final output is at 16,
// which becomes start_.
bool Node::decode(std::span<const uint8_t> data, uint64_t addr, uint64_t version) {
  data_ = data.data();
  addr_ = addr;
  final_output_ = 0;
  if (addr == EMPTY_ADDRESS) {
    encoding_ = Encoding::EmptyFinal;
    is_final_ = true;
    ntrans_ = 0;
    start_ = 0;
    return true;
  }
  if (addr >= data.size()) return false;
  // `pos` walks down from the state byte; `need(k)` claims the k bytes below it.
  uint64_t pos = addr;
  auto need = [&pos](uint64_t k) {
    // Compared before subtracting, since pos is unsigned and would wrap.
    if (k > pos) return false;
    pos -= k;
    return true;
  };
  const uint8_t state = data[addr];
  is_final_ = false;
  if ((state & 0xC0) == STATE_ONE_NEXT || (state & 0xC0) == STATE_ONE) {
    ntrans_ = 1;
    const uint8_t code = state & 0x3F;
    if (code != 0) {
      one_.input = common_input(code);
    } else {
      if (!need(1)) return false;
      one_.input = data[pos];
    }
    if ((state & 0xC0) == STATE_ONE_NEXT) {
      encoding_ = Encoding::OneNext;
      start_ = pos;
      // No byte lies below this node, so pos - 1 would wrap.
      if (pos == 0) return false;
      one_.output = 0;
      one_.addr = pos - 1;
      return true;
    }
    encoding_ = Encoding::One;
    if (!need(1)) return false;
    const uint8_t sizes = data[pos];
    const uint8_t tsize = sizes >> 4, osize = sizes & 0x0F;
    // Each size is a four-bit field and can read up to 15, but a value has at most 8 bytes.
    if (tsize > 8 || osize > 8) return false;
    if (!need(tsize)) return false;
    const uint64_t delta = unpack_uint(&data[pos], tsize);
    if (!need(osize)) return false;
    one_.output = unpack_uint(&data[pos], osize);
    start_ = pos;
    // Deltas count from the node's first byte, which is known only once the output has been
    // claimed.
    if (delta == 0) {
      one_.addr = EMPTY_ADDRESS;
    } else if (delta > pos) {
      return false;
    } else {
      one_.addr = pos - delta;
    }
    return true;
  }
  encoding_ = Encoding::Any;
  is_final_ = (state & STATE_FINAL) != 0;
  size_t n = state & 0x3F;
  if (n == 0) {
    if (!need(1)) return false;
    n = data[pos] == 1 ? 256 : data[pos];
  }
  ntrans_ = n;
  if (!need(1)) return false;
  const uint8_t sizes = data[pos];
  tsize_ = sizes >> 4;
  osize_ = sizes & 0x0F;
  if (tsize_ > 8 || osize_ > 8) return false;
  // Version 1 nodes carry no index; claiming one would shift every run below it by 256 bytes.
  has_index_ = version >= 2 && n > INDEX_THRESHOLD;
  if (has_index_) {
    if (!need(256)) return false;
    index_start_ = pos;
  }
  inputs_end_ = pos;
  if (!need(n)) return false;
  deltas_end_ = pos;
  if (!need(n * tsize_)) return false;
  outputs_end_ = pos;
  if (!need(n * osize_)) return false;
  if (is_final_ && osize_ > 0) {
    if (!need(osize_)) return false;
    final_output_ = unpack_uint(&data[pos], osize_);
  }
  start_ = pos;
  return true;
}

uint8_t Node::input(size_t i) const {
  switch (encoding_) {
    // Transition 0 has the highest address of its run, directly below the end.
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

// Follows the same delta rules as transition(); the two must stay in step.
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
        // The index byte comes from the file, so it is range-checked and the input compared; a
        // wrong entry means no match, not a read outside the run.
        if (i >= ntrans_ || input(i) != b) return std::nullopt;
        return i;
      }
      // Without an index the scan covers at most 32 inputs in version 2, but up to 256 in version
      // 1.
      for (size_t i = 0; i < ntrans_; ++i) {
        if (data_[inputs_end_ - 1 - i] == b) return i;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace lumidex::fst
