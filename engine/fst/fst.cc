/*
 * Opens a transducer over its raw bytes by checking the header and footer words, then looks keys
 * up by decoding one node per key byte from the root down, adding each transition's output and, at
 * the end, the final one.
 */
#include "engine/fst/fst.h"

#include "engine/fst/pack.h"

namespace lumidex {

std::expected<Fst, FstError> Fst::open(OwnedBytes bytes) {
  size_t size = bytes.len();
  if (size < 32) return std::unexpected(FstError::format(size));
  const uint8_t* p = bytes.data();
  Fst fst;
  fst.version_ = fst::unpack_uint(p, 8);
  if (fst.version_ != 1 && fst.version_ != 2) return std::unexpected(FstError::version(fst::VERSION, fst.version_));
  fst.type_ = fst::unpack_uint(p + 8, 8);
  fst.num_keys_ = fst::unpack_uint(p + size - 16, 8);
  fst.root_addr_ = fst::unpack_uint(p + size - 8, 8);
  // Root 0 is the empty final node, which leads nowhere, so it fits only a 32-byte file: header,
  // footer and no nodes.
  if (fst.root_addr_ == fst::EMPTY_ADDRESS && size > 32) return std::unexpected(FstError::format(size));
  // A real root is a written node: after the header, before the footer.
  if (fst.root_addr_ != fst::EMPTY_ADDRESS && (fst.root_addr_ < 16 || fst.root_addr_ >= size - 16)) {
    return std::unexpected(FstError::format(size));
  }
  // The view is taken before the move, so it relies on the move leaving the bytes at the same
  // address.
  fst.nodes_ = bytes.as_slice().first(size - 16);
  fst.bytes_ = std::move(bytes);
  return fst;
}

std::expected<std::optional<uint64_t>, FstError> Fst::get(std::span<const uint8_t> key) const {
  auto node = this->node(root_addr_);
  if (!node) return std::unexpected(node.error());
  uint64_t out = 0;
  for (uint8_t b : key) {
    auto i = node->find_input(b);
    if (!i) return std::nullopt;
    fst::Transition t = node->transition(*i);
    out += t.output;
    node = this->node(t.addr);
    if (!node) return std::unexpected(node.error());
  }
  if (!node->is_final()) return std::nullopt;
  return out + node->final_output();
}

}  // namespace lumidex
