#include "engine/tokenizer/text_analyzer.h"

namespace lumidex {

BoxTokenStream TextAnalyzer::token_stream(std::string_view text) const {
  BoxTokenStream stream = tokenizer_->token_stream(text);
  for (const auto& token_filter : filters_) stream = token_filter->transform(std::move(stream));
  return stream;
}

TokenStream& TextAnalyzer::reuse_token_stream(BoxTokenStream& stream, std::string_view text) const {
  if (!stream || !stream->reset(text)) stream = token_stream(text);
  return *stream;
}

TextAnalyzer::TextAnalyzer(const TextAnalyzer& other) : tokenizer_(other.tokenizer_->box_clone()) {
  filters_.reserve(other.filters_.size());
  for (const auto& token_filter : other.filters_) filters_.push_back(token_filter->box_clone());
}

TextAnalyzer& TextAnalyzer::operator=(const TextAnalyzer& other) {
  if (this != &other) *this = TextAnalyzer(other);
  return *this;
}

}  // namespace lumidex
