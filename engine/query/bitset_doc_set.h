// BitSetDocSet: the members of a BitSet in increasing order, skipping zero
// words. The cursor keeps a copy of the current word from which the members
// already returned have been removed.
#pragma once

#include <bit>
#include <cstdint>

#include "engine/query/bitset.h"
#include "engine/query/doc_set.h"

namespace lumidex {

class BitSetDocSet final : public DocSet {
 public:
  // Positioned on the first member (TERMINATED when there is none).
  explicit BitSetDocSet(BitSet bitset) : bitset_(std::move(bitset)) {
    if (bitset_.num_words() == 0) {
      doc_ = TERMINATED;
      return;
    }
    cursor_word_ = bitset_.word(0);
    advance();
  }

  DocId doc() const override { return doc_; }

  DocId advance() override {
    if (cursor_word_ == 0) {
      auto next = bitset_.first_non_empty_word(cursor_index_ + 1);
      if (!next) {
        doc_ = TERMINATED;
        return doc_;
      }
      cursor_index_ = *next;
      cursor_word_ = bitset_.word(cursor_index_);
    }
    doc_ = static_cast<DocId>(cursor_index_ * 64 + static_cast<size_t>(std::countr_zero(cursor_word_)));
    cursor_word_ &= cursor_word_ - 1;
    return doc_;
  }

  DocId seek(DocId target) override {
    if (target >= bitset_.max_value()) {
      doc_ = TERMINATED;
      return doc_;
    }
    size_t target_index = target / 64;
    if (target_index > cursor_index_) {
      cursor_index_ = target_index;
      cursor_word_ = bitset_.word(target_index) & (~uint64_t{0} << (target % 64));
      return advance();
    }
    while (doc_ < target) advance();
    return doc_;
  }

  uint32_t size_hint() const override { return bitset_.len(); }

 private:
  BitSet bitset_;
  size_t cursor_index_ = 0;
  uint64_t cursor_word_ = 0;
  DocId doc_ = 0;
};

}  // namespace lumidex
