/*
 * Builds `FstError` values and renders them as text. Each factory sets the kind and just the
 * fields that kind uses, leaving the rest at their defaults, so that comparing two errors is not
 * disturbed by unrelated fields. `display` and `debug` then switch on the kind and read those same
 * fields, so a new kind needs a factory and a case in both.
 */
#include "engine/fst/error.h"

#include <fmt/core.h>

#include "engine/common/diagnostic.h"
#include "engine/common/utf8.h"

namespace lumidex {

namespace {

// Writes the separator before every element but the first: {255, 0} gives "[255, 0]" and an empty
// key gives "[]".
std::string byte_list(std::span<const uint8_t> key) {
  std::string out = "[";
  for (size_t i = 0; i < key.size(); ++i) {
    if (i) out += ", ";
    // fmt prints a uint8_t as a number, not as a character.
    out += fmt::format("{}", key[i]);
  }
  return out + "]";
}

}  // namespace

std::string format_key(std::span<const uint8_t> key) {
  // Built from pointer and length, so a zero byte inside the key does not cut the text short.
  if (is_valid_utf8(key)) return std::string(reinterpret_cast<const char*>(key.data()), key.size());
  return byte_list(key);
}

FstError FstError::version(uint64_t expected, uint64_t got) {
  FstError e;
  e.kind = Kind::Version;
  e.expected = expected;
  e.got = got;
  return e;
}

FstError FstError::format(uint64_t size) {
  FstError e;
  e.kind = Kind::Format;
  e.size = size;
  return e;
}

// Copies the key, so the error stays valid after the caller's buffer is gone.
FstError FstError::duplicate_key(std::span<const uint8_t> key) {
  FstError e;
  e.kind = Kind::DuplicateKey;
  e.key.assign(key.begin(), key.end());
  return e;
}

// `previous` may view the builder's own buffer, which the next accepted key overwrites, so both
// keys are copied.
FstError FstError::out_of_order(std::span<const uint8_t> previous, std::span<const uint8_t> key) {
  FstError e;
  e.kind = Kind::OutOfOrder;
  e.previous.assign(previous.begin(), previous.end());
  e.key.assign(key.begin(), key.end());
  return e;
}

FstError FstError::corrupt_node(uint64_t address) {
  FstError e;
  e.kind = Kind::CorruptNode;
  // The address shares the `size` field, and the kind tells the printing code how to read it.
  e.size = address;
  return e;
}

FstError FstError::from_io(IoError error) {
  FstError e;
  e.kind = Kind::Io;
  e.io = std::move(error);
  return e;
}

FstError FstError::walk_too_long(uint64_t max_nodes) {
  FstError e;
  e.kind = Kind::WalkTooLong;
  e.size = max_nodes;
  return e;
}

// The text meant for users. Keys go through `format_key`, so "c" appears as c here but as [99] in
// `debug`.
std::string FstError::display() const {
  switch (kind) {
    case Kind::Version:
      return fmt::format(
          "Error opening FST: expected API version {}, got API version {}. The data is either not a transducer "
          "file or was written by another version of this library; it must be generated again.",
          expected, got);
    case Kind::Format:
      return "Error opening FST: An unknown error occurred. This usually means you're trying\n"
             "to read data that isn't actually an encoded FST.";
    case Kind::DuplicateKey: return "Error inserting duplicate key: " + format_key(key);
    case Kind::OutOfOrder:
      return "Error inserting out-of-order key: " + format_key(key) + ". (Previous key was " + format_key(previous) +
             ".) Keys must be\ninserted in lexicographic order.";
    case Kind::CorruptNode: return fmt::format("Corrupted transducer node at address {}", size);
    case Kind::Io: return io.display();
    case Kind::WalkTooLong:
      return fmt::format(
          "The transducer walk passed {} nodes, more than its keys can make: the graph has paths no key was "
          "written for",
          size);
  }
  // Reached only if `kind` holds a value outside the enumeration, since each kind returns above.
  return {};
}

std::string FstError::debug() const {
  switch (kind) {
    // Doubled braces are fmt's escape for literal ones; the cases that join strings without fmt
    // use single braces.
    case Kind::Version: return fmt::format("Version {{ expected: {}, got: {} }}", expected, got);
    case Kind::Format: return fmt::format("Format {{ size: {} }}", size);
    case Kind::DuplicateKey: return "DuplicateKey { got: " + byte_list(key) + " }";
    case Kind::OutOfOrder: return "OutOfOrder { previous: " + byte_list(previous) + ", got: " + byte_list(key) + " }";
    case Kind::CorruptNode: return fmt::format("CorruptNode {{ address: {} }}", size);
    case Kind::Io: return "Io(" + io.debug() + ")";
    case Kind::WalkTooLong: return fmt::format("WalkTooLong {{ max_nodes: {} }}", size);
  }
  return {};
}

}  // namespace lumidex
