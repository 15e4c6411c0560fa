// Collector: gathers a partial result ("fruit") from each segment of a
// search and merges the fruits into the result.
#pragma once

#include <concepts>
#include <cstdint>
#include <vector>

#include "engine/common/error.h"
#include "engine/core/segment_reader.h"
#include "engine/query/score.h"
#include "engine/query/weight.h"

namespace lumidex {

template <typename C>
concept Collector = requires(const C& collector, const Weight& weight, uint32_t segment_ord,
                             const SegmentReader& reader, std::vector<typename C::Fruit> fruits) {
  typename C::Fruit;
  typename C::Output;
  { collector.requires_scoring() } -> std::convertible_to<bool>;
  { collector.collect_segment(weight, segment_ord, reader) } -> std::same_as<Result<typename C::Fruit>>;
  { collector.merge_fruits(std::move(fruits)) } -> std::same_as<Result<typename C::Output>>;
};

// A collector that can tell, from the fruits of the segments before, the
// score a later segment's hit must beat to reach the result (`floor_of`),
// and collect a segment starting from that threshold. A search that runs the
// segments in order then lets a later segment skip what could never get in.
template <typename C>
concept CollectorWithFloor = Collector<C> &&
    requires(const C& collector, const Weight& weight, uint32_t segment_ord, const SegmentReader& reader, Score floor,
             const std::vector<typename C::Fruit>& fruits) {
  { collector.floor_of(fruits) } -> std::same_as<Score>;
  { collector.collect_segment_above(weight, segment_ord, reader, floor) } -> std::same_as<Result<typename C::Fruit>>;
};

}  // namespace lumidex
