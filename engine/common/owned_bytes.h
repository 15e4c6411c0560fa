// OwnedBytes: an immutable, shareable view of bytes.
//
// Holds a reference-counted owner of the storage (a memory map or a heap
// buffer) plus a pointer and length into it. Copying, slicing and splitting
// copy no bytes; the storage lives until the last view of it is gone. Format
// readers keep an OwnedBytes as their cursor and `advance` it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace lumidex {

class OwnedBytes {
 public:
  OwnedBytes() = default;
  static OwnedBytes empty() { return OwnedBytes(); }
  // Takes the buffer over (no copy).
  explicit OwnedBytes(std::vector<uint8_t> data);
  static OwnedBytes copy_of(std::span<const uint8_t> data) {
    return OwnedBytes(std::vector<uint8_t>(data.begin(), data.end()));
  }
  static OwnedBytes copy_of(std::string_view text) {
    return copy_of(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  // A view of `data`, kept alive by `owner`.
  OwnedBytes(std::shared_ptr<const void> owner, std::span<const uint8_t> data)
      : owner_(std::move(owner)), data_(data.data()), len_(data.size()) {}

  size_t len() const { return len_; }
  size_t size() const { return len_; }
  bool is_empty() const { return len_ == 0; }
  const uint8_t* data() const { return data_; }
  std::span<const uint8_t> as_slice() const { return {data_, len_}; }
  uint8_t operator[](size_t i) const { return data_[i]; }

  // REQUIRES: from <= to <= len() (checked, stops the process otherwise).
  OwnedBytes slice(size_t from, size_t to) const;
  OwnedBytes slice_from(size_t from) const { return slice(from, len_); }
  // (prefix [0, at), suffix [at, len)). REQUIRES: at <= len().
  std::pair<OwnedBytes, OwnedBytes> split(size_t at) const;
  // Drops the first n bytes in place. REQUIRES: n <= len().
  void advance(size_t n);

 private:
  std::shared_ptr<const void> owner_;
  const uint8_t* data_ = nullptr;
  size_t len_ = 0;
};

}  // namespace lumidex
