// FstUnion: several streams merged into one; each distinct key comes once,
// with the (stream index, output) of every stream that holds it, sorted by
// stream index. The streams sit in a min-heap ordered by their current key.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/fst/stream.h"

namespace lumidex {

struct IndexedValue {
  size_t index = 0;
  uint64_t value = 0;
  bool operator==(const IndexedValue&) const = default;
};

class FstUnion {
 public:
  explicit FstUnion(std::vector<FstStream> streams);

  bool advance();
  std::span<const uint8_t> key() const { return key_; }
  std::span<const IndexedValue> values() const { return values_; }
  // The first error of a member stream; the union ends with it.
  const std::optional<FstError>& error() const { return error_; }

 private:
  bool heap_greater(size_t a, size_t b) const;
  void refill(size_t index);

  std::vector<FstStream> streams_;
  std::vector<size_t> heap_;  // indices of the streams positioned on a key
  std::vector<uint8_t> key_;
  std::vector<IndexedValue> values_;
  std::vector<size_t> popped_;
  std::optional<FstError> error_;
};

}  // namespace lumidex
