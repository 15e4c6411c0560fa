// SparseSet: a set of instruction indexes below a fixed bound with O(1)
// insert, membership and clear, iterated in insertion order.
//
// `dense` holds the members in insertion order; `sparse[v]` holds v's
// position in `dense`. v is a member when that position is below the count
// and `dense` there holds v, so stale slots never need clearing.
#pragma once

#include <cstdint>
#include <vector>

namespace lumidex::regex {

class SparseSet {
 public:
  explicit SparseSet(size_t capacity) : dense_(capacity), sparse_(capacity) {}

  bool contains(uint32_t value) const {
    uint32_t slot = sparse_[value];
    return slot < size_ && dense_[slot] == value;
  }
  // REQUIRES: !contains(value), value < capacity.
  void insert(uint32_t value) {
    dense_[size_] = value;
    sparse_[value] = size_;
    ++size_;
  }
  void clear() { size_ = 0; }
  size_t size() const { return size_; }
  const uint32_t* begin() const { return dense_.data(); }
  const uint32_t* end() const { return dense_.data() + size_; }

 private:
  std::vector<uint32_t> dense_;
  std::vector<uint32_t> sparse_;
  uint32_t size_ = 0;
};

}  // namespace lumidex::regex
