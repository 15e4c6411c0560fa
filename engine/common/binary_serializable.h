// BinarySerializable: the fixed encodings every segment format uses.
//
//   u32        4 bytes little-endian
//   u64        8 bytes little-endian
//   i64        8 bytes little-endian two's complement
//   VInt       1..10 bytes (vint.h)
//   string     VInt byte length, then the UTF-8 bytes (no terminator)
//   sequence   VInt item count, then each item
//
// Decoders read from the front of a byte span and advance it; a fixed-width
// read past the end fails with UnexpectedEof "failed to fill whole buffer".
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/common/io_error.h"
#include "engine/common/try.h"
#include "engine/common/vint.h"
#include "engine/common/writer.h"

namespace lumidex {

template <typename T>
struct BinarySerializable;

namespace binary {

template <typename T>
void put_le(std::vector<uint8_t>& out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
}

template <typename T>
IoResult<T> get_le(std::span<const uint8_t>& in) {
  if (in.size() < sizeof(T)) return std::unexpected(IoError::fill_buffer());
  uint64_t value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
  in = in.subspan(sizeof(T));
  return static_cast<T>(value);
}

// Reads exactly n bytes; UnexpectedEof when fewer are left.
inline IoResult<std::span<const uint8_t>> get_bytes(std::span<const uint8_t>& in, uint64_t n) {
  if (in.size() < n) return std::unexpected(IoError::fill_buffer());
  auto out = in.first(n);
  in = in.subspan(n);
  return out;
}

// Serialises `value` into a writer through a small buffer.
template <typename T>
IoResult<void> write_to(const T& value, Write& out) {
  std::vector<uint8_t> buffer;
  BinarySerializable<T>::serialize(value, buffer);
  return out.write_all(buffer);
}

template <typename T>
void serialize(const T& value, std::vector<uint8_t>& out) {
  BinarySerializable<T>::serialize(value, out);
}

template <typename T>
IoResult<T> deserialize(std::span<const uint8_t>& in) {
  return BinarySerializable<T>::deserialize(in);
}

}  // namespace binary

template <>
struct BinarySerializable<uint32_t> {
  static void serialize(uint32_t value, std::vector<uint8_t>& out) { binary::put_le(out, value); }
  static IoResult<uint32_t> deserialize(std::span<const uint8_t>& in) { return binary::get_le<uint32_t>(in); }
};

template <>
struct BinarySerializable<uint64_t> {
  static void serialize(uint64_t value, std::vector<uint8_t>& out) { binary::put_le(out, value); }
  static IoResult<uint64_t> deserialize(std::span<const uint8_t>& in) { return binary::get_le<uint64_t>(in); }
};

template <>
struct BinarySerializable<int64_t> {
  static void serialize(int64_t value, std::vector<uint8_t>& out) { binary::put_le(out, value); }
  static IoResult<int64_t> deserialize(std::span<const uint8_t>& in) { return binary::get_le<int64_t>(in); }
};

template <>
struct BinarySerializable<uint8_t> {
  static void serialize(uint8_t value, std::vector<uint8_t>& out) { out.push_back(value); }
  static IoResult<uint8_t> deserialize(std::span<const uint8_t>& in) { return binary::get_le<uint8_t>(in); }
};

// A VInt-encoded value, as its own type so sequences of it can be written.
struct VIntU64 {
  uint64_t value = 0;
  bool operator==(const VIntU64&) const = default;
};

template <>
struct BinarySerializable<VIntU64> {
  static void serialize(VIntU64 v, std::vector<uint8_t>& out) { VInt::serialize_into_vec(v.value, out); }
  static IoResult<VIntU64> deserialize(std::span<const uint8_t>& in) {
    return VIntU64{LUMIDEX_TRY(VInt::deserialize(in))};
  }
};

template <>
struct BinarySerializable<std::string> {
  static void serialize(const std::string& value, std::vector<uint8_t>& out) {
    VInt::serialize_into_vec(value.size(), out);
    out.insert(out.end(), value.begin(), value.end());
  }
  static IoResult<std::string> deserialize(std::span<const uint8_t>& in) {
    uint64_t len = LUMIDEX_TRY(VInt::deserialize(in));
    auto bytes = LUMIDEX_TRY(binary::get_bytes(in, len));
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
};

template <typename T>
struct BinarySerializable<std::vector<T>> {
  static void serialize(const std::vector<T>& items, std::vector<uint8_t>& out) {
    VInt::serialize_into_vec(items.size(), out);
    for (const T& item : items) BinarySerializable<T>::serialize(item, out);
  }
  static IoResult<std::vector<T>> deserialize(std::span<const uint8_t>& in) {
    uint64_t count = LUMIDEX_TRY(VInt::deserialize(in));
    std::vector<T> items;
    // Every item takes at least one byte: a count beyond the input is corrupt,
    // and checking it first keeps a forged count from reserving gigabytes.
    if (count > in.size()) return std::unexpected(IoError::fill_buffer());
    items.reserve(count);
    for (uint64_t i = 0; i < count; ++i) items.push_back(LUMIDEX_TRY(BinarySerializable<T>::deserialize(in)));
    return items;
  }
};

}  // namespace lumidex
