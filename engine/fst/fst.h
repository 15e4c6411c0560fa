// Fst: an opened transducer, read in place from its bytes.
//
// Layout: u64 version (1 or 2), u64 type, nodes, u64 number of keys, u64
// root address (all little-endian). Opening checks only the header and the
// footer; every node is checked when it is decoded, so a corrupt file gives
// an error on the path that reaches the bad node, never a read outside the
// transducer's bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "engine/common/owned_bytes.h"
#include "engine/fst/error.h"
#include "engine/fst/node.h"

namespace lumidex {

class Fst {
 public:
  static std::expected<Fst, FstError> open(OwnedBytes bytes);

  // The output of `key` when the transducer accepts it.
  std::expected<std::optional<uint64_t>, FstError> get(std::span<const uint8_t> key) const;

  uint64_t len() const { return num_keys_; }
  uint64_t version() const { return version_; }
  uint64_t type() const { return type_; }
  uint64_t root_addr() const { return root_addr_; }
  const OwnedBytes& as_bytes() const { return bytes_; }

  // The node at `addr` (the root for root_addr()).
  std::expected<fst::Node, FstError> node(uint64_t addr) const { return fst::Node::read(nodes_, addr, version_); }
  // The same into `out`; false (out unusable) when node() would fail.
  bool decode_node(uint64_t addr, fst::Node& out) const { return out.decode(nodes_, addr, version_); }

 private:
  OwnedBytes bytes_;
  std::span<const uint8_t> nodes_;  // bytes_ without the 16-byte footer
  uint64_t version_ = 0;
  uint64_t type_ = 0;
  uint64_t root_addr_ = 0;
  uint64_t num_keys_ = 0;
};

}  // namespace lumidex
