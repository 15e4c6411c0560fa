#include "engine/tokenizer/stemmer.h"

#include <libstemmer.h>

#include "engine/common/assert.h"

namespace lumidex {
namespace {

struct StemmerDeleter {
  void operator()(sb_stemmer* stemmer) const { sb_stemmer_delete(stemmer); }
};

// A libstemmer instance is not safe to share between threads, so every stream
// owns its own.
class StemmerStream final : public TokenStream {
 public:
  explicit StemmerStream(BoxTokenStream tail) : tail_(std::move(tail)), stemmer_(sb_stemmer_new("english", "UTF_8")) {
    LUMIDEX_ASSERT(stemmer_ != nullptr, "the English stemmer is not available");
  }

  bool advance() override {
    if (!tail_->advance()) return false;
    std::string& text = tail_->token_mut().text;
    const sb_symbol* stem =
        sb_stemmer_stem(stemmer_.get(), reinterpret_cast<const sb_symbol*>(text.data()), static_cast<int>(text.size()));
    // Out of memory inside the stemmer: the token stays unstemmed.
    if (stem != nullptr) text.assign(reinterpret_cast<const char*>(stem), sb_stemmer_length(stemmer_.get()));
    return true;
  }
  const Token& token() const override { return tail_->token(); }
  Token& token_mut() override { return tail_->token_mut(); }

 private:
  BoxTokenStream tail_;
  std::unique_ptr<sb_stemmer, StemmerDeleter> stemmer_;
};

}  // namespace

BoxTokenStream Stemmer::transform(BoxTokenStream stream) const {
  return std::make_unique<StemmerStream>(std::move(stream));
}

}  // namespace lumidex
