// BitSet: a fixed-size set of document numbers below a maximum, one bit each
// (bit k of word w is the number w * 64 + k), with a count of members.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/common/assert.h"

namespace lumidex {

class BitSet {
 public:
  // An empty set of numbers below `max_value`.
  static BitSet with_max_value(uint32_t max_value) { return BitSet(max_value); }

  // REQUIRES: value < max_value().
  void insert(uint32_t value) {
    LUMIDEX_ASSERT(value < max_value_, "assertion failed: value < self.max_value");
    uint64_t& word = words_[value / 64];
    uint64_t bit = uint64_t{1} << (value % 64);
    len_ += (word & bit) == 0;
    word |= bit;
  }
  bool contains(uint32_t value) const { return value < max_value_ && ((words_[value / 64] >> (value % 64)) & 1); }

  uint32_t len() const { return len_; }
  uint32_t max_value() const { return max_value_; }
  size_t num_words() const { return words_.size(); }
  uint64_t word(size_t index) const { return words_[index]; }
  // The index of the first non-zero word at or after `index`.
  std::optional<size_t> first_non_empty_word(size_t index) const {
    for (; index < words_.size(); ++index) {
      if (words_[index] != 0) return index;
    }
    return std::nullopt;
  }

 private:
  explicit BitSet(uint32_t max_value) : words_((uint64_t{max_value} + 63) / 64, 0), max_value_(max_value) {}

  std::vector<uint64_t> words_;
  uint32_t len_ = 0;
  uint32_t max_value_;
};

}  // namespace lumidex
