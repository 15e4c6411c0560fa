// TextAnalyzer: a tokenizer followed by an ordered chain of token filters.
//
//   TextAnalyzer::from(SimpleTokenizer())
//       .filter(RemoveLongFilter::limit(40))
//       .filter(LowerCaser());
//
// The first filter sees the tokenizer's tokens; the last one's come out.
// Copying an analyzer duplicates the tokenizer and every filter.
#pragma once

#include <concepts>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/tokenizer/token_filter.h"
#include "engine/tokenizer/tokenizer.h"

namespace lumidex {

class TextAnalyzer {
 public:
  explicit TextAnalyzer(std::unique_ptr<Tokenizer> tokenizer) : tokenizer_(std::move(tokenizer)) {}

  // An analyzer with no filters.
  template <std::derived_from<Tokenizer> T>
  static TextAnalyzer from(T tokenizer) {
    return TextAnalyzer(std::make_unique<T>(std::move(tokenizer)));
  }

  // Appends a filter at the end of the chain.
  template <std::derived_from<TokenFilter> F>
  TextAnalyzer filter(F token_filter) && {
    filters_.push_back(std::make_unique<F>(std::move(token_filter)));
    return std::move(*this);
  }
  TextAnalyzer filter(std::unique_ptr<TokenFilter> token_filter) && {
    filters_.push_back(std::move(token_filter));
    return std::move(*this);
  }

  // The tokenizer's stream over `text` wrapped by each filter in order. The
  // stream borrows `text`.
  BoxTokenStream token_stream(std::string_view text) const;
  // `stream` restarted on `text` when it can be (it must be null or come
  // from this analyzer), else replaced by `token_stream(text)`: the same
  // tokens, without a new chain per value.
  TokenStream& reuse_token_stream(BoxTokenStream& stream, std::string_view text) const;

  TextAnalyzer(const TextAnalyzer& other);
  TextAnalyzer& operator=(const TextAnalyzer& other);
  TextAnalyzer(TextAnalyzer&&) noexcept = default;
  TextAnalyzer& operator=(TextAnalyzer&&) noexcept = default;

 private:
  std::unique_ptr<Tokenizer> tokenizer_;
  std::vector<std::unique_ptr<TokenFilter>> filters_;
};

}  // namespace lumidex
