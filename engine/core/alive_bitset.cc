/*
 * Converts between per-document flags and a packed bitmap, counting the live documents once on
 * opening.
 */
#include "engine/core/alive_bitset.h"

#include <bit>
#include <string>

namespace lumidex {

Result<AliveBitSet> AliveBitSet::open(OwnedBytes bytes, uint32_t max_doc) {
  // Widened before adding 7, so the sum is not done in 32 bits. Ten documents need 17 / 8 = 2
  // bytes.
  size_t expected_len = (static_cast<size_t>(max_doc) + 7) / 8;
  if (bytes.len() != expected_len) {
    return std::unexpected(DataCorruption::comment_only("Deletes file of " + std::to_string(bytes.len()) +
                                                        " bytes for a segment of " + std::to_string(max_doc) +
                                                        " documents"));
  }
  uint32_t num_alive = 0;
  for (size_t i = 0; i < bytes.len(); ++i) num_alive += static_cast<uint32_t>(std::popcount(bytes[i]));
  // A non-zero remainder implies at least one byte, so the index is valid. For ten documents the
  // last byte shifted by 2 must be zero, otherwise padding bits would inflate `num_alive`.
  if (max_doc % 8 != 0 && (bytes[bytes.len() - 1] >> (max_doc % 8)) != 0) {
    return std::unexpected(DataCorruption::comment_only("Deletes file marks documents past the segment's end"));
  }
  return AliveBitSet(std::move(bytes), max_doc, num_alive);
}

std::vector<uint8_t> AliveBitSet::serialize(const std::vector<bool>& alive) {
  std::vector<uint8_t> out((alive.size() + 7) / 8, 0);
  for (size_t doc = 0; doc < alive.size(); ++doc) {
    if (alive[doc]) out[doc / 8] |= static_cast<uint8_t>(1u << (doc % 8));
  }
  return out;
}

}  // namespace lumidex
