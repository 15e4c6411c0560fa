/*
 * Pulls tokens from the tail until one is short enough, so a single advance may skip several. It
 * measures the text as the tail left it, so the place in the filter chain matters.
 */
#include "engine/tokenizer/remove_long_filter.h"

namespace lumidex {
namespace {

class RemoveLongFilterStream final : public TokenStream {
 public:
  RemoveLongFilterStream(size_t length_limit, BoxTokenStream tail)
      : length_limit_(length_limit), tail_(std::move(tail)) {}

  bool advance() override {
    while (tail_->advance()) {
      // Bytes, not characters: at limit 40, 19 two-byte letters (38) pass and 20 (40) are dropped.
      if (tail_->token().text.size() < length_limit_) return true;
    }
    return false;
  }
  bool reset(std::string_view text) override { return tail_->reset(text); }
  const Token& token() const override { return tail_->token(); }
  Token& token_mut() override { return tail_->token_mut(); }

 private:
  size_t length_limit_;
  BoxTokenStream tail_;
};

}  // namespace

BoxTokenStream RemoveLongFilter::transform(BoxTokenStream stream) const {
  return std::make_unique<RemoveLongFilterStream>(length_limit_, std::move(stream));
}

}  // namespace lumidex
