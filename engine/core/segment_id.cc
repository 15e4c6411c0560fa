/*
 * Creates random segment ids and converts them to and from hex text. The other text forms are all
 * cut from uuid_string(), so they share its digit order and lower case.
 */
#include "engine/core/segment_id.h"

#include <sys/random.h>

#include <cerrno>

#include "engine/common/assert.h"
#include "engine/common/hex.h"

namespace lumidex {
namespace {

constexpr char HEX[] = "0123456789abcdef";

}  // namespace

SegmentId SegmentId::generate_random() {
  std::array<uint8_t, 16> bytes{};
  size_t filled = 0;
  // getrandom may deliver fewer bytes than asked, so the loop continues from `filled`. A call
  // interrupted by a signal is repeated; other errors fail the assertion.
  while (filled < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      LUMIDEX_ASSERT(errno == EINTR, "the system random source failed");
      continue;
    }
    filled += static_cast<size_t>(n);
  }
  // Only the high bits are overwritten: 0xAB becomes 0x4B here, and in byte 8 0xE7 becomes 0xA7.
  // The remaining 122 bits stay random.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return SegmentId(bytes);
}

std::optional<SegmentId> SegmentId::from_uuid_string(std::string_view text) {
  bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return std::nullopt;
  std::array<uint8_t, 16> bytes{};
  size_t digit = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int value = hex_value(text[i]);
    if (value < 0) return std::nullopt;
    // Two digits fill one byte, high half first: "1a" gives 0x01, then 0x01 << 4 | 0x0a = 0x1a.
    bytes[digit / 2] = static_cast<uint8_t>(bytes[digit / 2] << 4 | value);
    ++digit;
  }
  return SegmentId(bytes);
}

std::string SegmentId::uuid_string() const {
  std::string out;
  out.reserve(32);
  for (uint8_t b : bytes_) {
    out += HEX[b >> 4];
    out += HEX[b & 15];
  }
  return out;
}

std::string SegmentId::hyphenated() const {
  std::string plain = uuid_string();
  // The cuts at digits 8, 12, 16 and 20 put hyphens at text positions 8, 13, 18 and 23, where
  // from_uuid_string() expects them.
  return plain.substr(0, 8) + "-" + plain.substr(8, 4) + "-" + plain.substr(12, 4) + "-" + plain.substr(16, 4) + "-" +
         plain.substr(20);
}

std::string SegmentId::short_uuid_string() const { return uuid_string().substr(0, 8); }

std::string SegmentId::debug() const { return "Seg(\"" + short_uuid_string() + "\")"; }

}  // namespace lumidex
