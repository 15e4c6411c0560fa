// FstError: why a transducer could not be built, opened or walked.
//
// Keys in messages are shown as text when they are valid UTF-8, otherwise as
// the list of their byte values ("[255, 0]").
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/common/io_error.h"

namespace lumidex {

struct FstError {
  enum class Kind : uint8_t {
    Version,       // unknown format version
    Format,        // not a transducer (too short, impossible root)
    DuplicateKey,  // a key inserted twice
    OutOfOrder,    // a key smaller than the previous one
    CorruptNode,   // a node that cannot be decoded inside the transducer's bytes
    Io,            // the output writer failed
    WalkTooLong,   // a walk decoded more nodes than the keys can account for
  };

  Kind kind = Kind::Format;
  uint64_t expected = 0;          // Version
  uint64_t got = 0;               // Version
  uint64_t size = 0;              // Format: byte length; CorruptNode: the node's address; WalkTooLong: the bound
  std::vector<uint8_t> key;       // DuplicateKey, OutOfOrder (the new key)
  std::vector<uint8_t> previous;  // OutOfOrder
  IoError io;                     // Io

  static FstError version(uint64_t expected, uint64_t got);
  static FstError format(uint64_t size);
  static FstError duplicate_key(std::span<const uint8_t> key);
  static FstError out_of_order(std::span<const uint8_t> previous, std::span<const uint8_t> key);
  static FstError corrupt_node(uint64_t address);
  static FstError from_io(IoError error);
  static FstError walk_too_long(uint64_t max_nodes);

  std::string display() const;
  // `Version { expected: 2, got: 7 }`, `Format { size: 12 }`, `Io(Custom { .. })`, ...
  std::string debug() const;
  bool operator==(const FstError&) const = default;
};

// The key as text when it is valid UTF-8, else its byte values as a list.
std::string format_key(std::span<const uint8_t> key);

}  // namespace lumidex
