#include "engine/tokenizer/text_analyzer.h"

#include "engine/tokenizer/lower_caser.h"
#include "engine/tokenizer/remove_long_filter.h"
#include "engine/tokenizer/simple_tokenizer.h"

namespace lumidex {

BoxTokenStream TextAnalyzer::token_stream(std::string_view text) const {
  // The simple tokenizer followed by the long-token filter and the
  // lowercaser (the default chain, and the start of the stemming one) is made
  // as one stream giving the same tokens.
  size_t first_filter = 0;
  BoxTokenStream stream;
  if (filters_.size() >= 2 && dynamic_cast<const SimpleTokenizer*>(tokenizer_.get()) != nullptr &&
      dynamic_cast<const LowerCaser*>(filters_[1].get()) != nullptr) {
    if (const auto* remove_long = dynamic_cast<const RemoveLongFilter*>(filters_[0].get())) {
      stream = SimpleTokenizer::lowercased_token_stream(text, remove_long->length_limit());
      first_filter = 2;
    }
  }
  if (!stream) stream = tokenizer_->token_stream(text);
  for (size_t i = first_filter; i < filters_.size(); ++i) stream = filters_[i]->transform(std::move(stream));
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
