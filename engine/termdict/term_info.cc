/*
 * Prints a TermInfo and converts it to and from its fixed 28-byte form, in which each range is a
 * start and a length instead of a start and an end.
 */
#include "engine/termdict/term_info.h"

#include <fmt/core.h>

#include "engine/common/assert.h"

namespace lumidex {

std::string TermInfo::debug() const {
  return fmt::format("TermInfo {{ doc_freq: {}, postings_range: {}..{}, positions_range: {}..{} }}", doc_freq,
                     postings_range.start, postings_range.end, positions_range.start, positions_range.end);
}

void BinarySerializable<TermInfo>::serialize(const TermInfo& info, std::vector<uint8_t>& out) {
  auto put_range = [&out](const ByteRange& range) {
    size_t num_bytes = range.len();
    // The length field has 32 bits; a longer range stops the process instead of being cut to its
    // low bits.
    LUMIDEX_ASSERT(num_bytes <= UINT32_MAX, "assertion failed: num_bytes <= std::u32::MAX as usize");
    binary::put_le<uint64_t>(out, range.start);
    binary::put_le<uint32_t>(out, static_cast<uint32_t>(num_bytes));
  };
  binary::put_le<uint32_t>(out, info.doc_freq);
  put_range(info.postings_range);
  put_range(info.positions_range);
}

IoResult<TermInfo> BinarySerializable<TermInfo>::deserialize(std::span<const uint8_t>& in) {
  TermInfo info;
  info.doc_freq = LUMIDEX_TRY(binary::get_le<uint32_t>(in));
  auto get_range = [&in]() -> IoResult<ByteRange> {
    uint64_t start = LUMIDEX_TRY(binary::get_le<uint64_t>(in));
    uint32_t len = LUMIDEX_TRY(binary::get_le<uint32_t>(in));
    // Compares without adding, since the sum itself could wrap. A start of UINT64_MAX - 2 accepts
    // length 2 and refuses length 3.
    if (start > UINT64_MAX - len)
      return std::unexpected(IoError::invalid_data("Corrupted data. TermInfo range overflows"));
    return ByteRange{start, start + len};
  };
  info.postings_range = LUMIDEX_TRY(get_range());
  info.positions_range = LUMIDEX_TRY(get_range());
  return info;
}

}  // namespace lumidex
