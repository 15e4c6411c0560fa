// SegmentId: the random version-4 UUID (RFC 4122) that names a segment.
//
// Text forms:
//   uuid_string()        32 lowercase hex digits, used in file names
//   hyphenated()         8-4-4-4-12 lowercase hex digits, used in meta.json
//   short_uuid_string()  the first 8 hex digits, used in log lines
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumidex {

class SegmentId {
 public:
  // A fresh id from the system's random source.
  static SegmentId generate_random();
  static SegmentId from_bytes(const std::array<uint8_t, 16>& bytes) { return SegmentId(bytes); }
  // Either text form (hyphenated or 32 plain digits), any letter case.
  static std::optional<SegmentId> from_uuid_string(std::string_view text);

  std::string uuid_string() const;
  std::string hyphenated() const;
  std::string short_uuid_string() const;
  // Seg("1a2b3c4d")
  std::string debug() const;

  const std::array<uint8_t, 16>& bytes() const { return bytes_; }
  auto operator<=>(const SegmentId&) const = default;

 private:
  explicit SegmentId(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}
  std::array<uint8_t, 16> bytes_;
};

}  // namespace lumidex

template <>
struct std::hash<lumidex::SegmentId> {
  size_t operator()(const lumidex::SegmentId& id) const noexcept {
    size_t h = 0;
    for (uint8_t b : id.bytes()) h = h * 131 + b;
    return h;
  }
};
