// TermMerger: the terms of several segments' dictionaries merged in byte
// order. Each advance moves to the next distinct term and lists the
// (segment index, term ordinal) pairs of the segments that hold it, sorted by
// segment (the walk of engine/fst/stream_merge.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/common/error.h"
#include "engine/fst/stream_merge.h"
#include "engine/termdict/term_streamer.h"

namespace lumidex {

struct SegmentTermOrd {
  size_t segment = 0;
  uint64_t term_ord = 0;
  bool operator==(const SegmentTermOrd&) const = default;
};

class TermMerger {
 public:
  explicit TermMerger(std::vector<TermStreamer> streams) : merge_(std::move(streams)) {}

  bool advance();
  std::span<const uint8_t> key() const { return merge_.key(); }
  std::span<const SegmentTermOrd> segment_ords() const { return current_; }
  // The first error of a segment's stream; the merger ends with it.
  const std::optional<LumidexError>& error() const { return merge_.error(); }

 private:
  StreamMerge<TermStreamer> merge_;
  std::vector<SegmentTermOrd> current_;
};

}  // namespace lumidex
