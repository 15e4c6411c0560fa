// The alphabet of a transducer: every byte that labels a transition of some
// node, found by one pass over the node bytes (no walk, so its cost is the
// file's size, not the number of keys).
//
// Nodes are written back to back, each after its targets, the root last: the
// pass decodes the root, then the node whose last byte sits just below the
// first byte of the one before, down to the 16-byte header. A transition
// whose target is not the start of a node met in the pass (only a forged file
// has one) makes the alphabet unknown, since the bytes below such a target
// were never read as that node.
#pragma once

#include <bitset>
#include <expected>

#include "engine/fst/error.h"
#include "engine/fst/fst.h"

namespace lumidex {

using ByteSet = std::bitset<256>;

// Every key of `fst` is a string over the returned bytes. A node that does
// not decode, or a transition to an address that is not a node's, is an
// error.
std::expected<ByteSet, FstError> transition_inputs(const Fst& fst);

// The bytes that label a transition within `depth` steps of the root: every
// byte at one of the first `depth` positions of some key. Reads at most
// 256^(depth - 1) nodes besides the root, so it is meant for depths of one or
// two (the bytes of the keys too short to hold a trigram).
std::expected<ByteSet, FstError> leading_inputs(const Fst& fst, unsigned depth);

}  // namespace lumidex
