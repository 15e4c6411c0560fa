// RemoveLongFilter: drops tokens whose text is `limit` bytes or longer.
// Dropped tokens keep their positions: the tokens that pass are not
// renumbered, so each dropped token leaves a gap of one position.
#pragma once

#include <cstddef>

#include "engine/tokenizer/token_filter.h"

namespace lumidex {

class RemoveLongFilter final : public TokenFilter {
 public:
  // Keeps tokens of fewer than `length_limit` bytes.
  static RemoveLongFilter limit(size_t length_limit) { return RemoveLongFilter(length_limit); }

  BoxTokenStream transform(BoxTokenStream stream) const override;
  size_t length_limit() const { return length_limit_; }
  std::unique_ptr<TokenFilter> box_clone() const override { return std::make_unique<RemoveLongFilter>(*this); }

 private:
  explicit RemoveLongFilter(size_t length_limit) : length_limit_(length_limit) {}
  size_t length_limit_;
};

}  // namespace lumidex
