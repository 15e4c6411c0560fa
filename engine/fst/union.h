// FstUnion: several streams merged into one; each distinct key comes once,
// with the (stream index, output) of every stream that holds it, sorted by
// stream index (the walk of stream_merge.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/fst/stream.h"
#include "engine/fst/stream_merge.h"

namespace lumidex {

struct IndexedValue {
  size_t index = 0;
  uint64_t value = 0;
  bool operator==(const IndexedValue&) const = default;
};

class FstUnion {
 public:
  explicit FstUnion(std::vector<FstStream> streams) : merge_(std::move(streams)) {}

  bool advance();
  std::span<const uint8_t> key() const { return merge_.key(); }
  std::span<const IndexedValue> values() const { return values_; }
  // The first error of a member stream; the union ends with it.
  const std::optional<FstError>& error() const { return merge_.error(); }

 private:
  StreamMerge<FstStream> merge_;
  std::vector<IndexedValue> values_;
};

}  // namespace lumidex
