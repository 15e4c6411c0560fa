// TermMerger: the terms of several segments' dictionaries merged in byte
// order. Each advance moves to the next distinct term and lists the
// (segment index, term ordinal) pairs of the segments that hold it, sorted by
// segment. The streams sit in a min-heap ordered by their current term.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/error.h"
#include "engine/termdict/term_streamer.h"

namespace lumidex {

struct SegmentTermOrd {
  size_t segment = 0;
  uint64_t term_ord = 0;
  bool operator==(const SegmentTermOrd&) const = default;
};

class TermMerger {
 public:
  explicit TermMerger(std::vector<TermStreamer> streams);

  bool advance();
  std::span<const uint8_t> key() const { return key_; }
  std::span<const SegmentTermOrd> segment_ords() const { return current_; }
  // The first error of a segment's stream; the merger ends with it.
  const std::optional<LumidexError>& error() const { return error_; }

 private:
  bool greater(size_t a, size_t b) const;
  void refill(size_t segment);

  std::vector<TermStreamer> streams_;
  std::vector<size_t> heap_;
  std::vector<size_t> popped_;
  std::vector<uint8_t> key_;
  std::vector<SegmentTermOrd> current_;
  std::optional<LumidexError> error_;
};

}  // namespace lumidex
