/*
 * Lowercases by wrapping another stream and rewriting the text inside that stream's own token,
 * which is why token() and reset() simply forward to the tail. Non-ASCII text is decoded from
 * UTF-8 one character at a time, and each non-ASCII character gets its mapping from ICU.
 * SimpleTokenizer's lowercasing stream calls the same append_lowercased_text, so both routes give
 * the same bytes.
 */
#include "engine/tokenizer/lower_caser.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <utility>

#include "engine/common/utf8.h"

namespace lumidex {
namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

class LowerCaserStream final : public TokenStream {
 public:
  static constexpr size_t RESERVED_BUFFER_BYTES = 100;

  explicit LowerCaserStream(BoxTokenStream tail) : tail_(std::move(tail)) { buffer_.reserve(RESERVED_BUFFER_BYTES); }

  bool advance() override {
    if (!tail_->advance()) return false;
    std::string& text = tail_->token_mut().text;
    if (is_ascii(text)) {
      for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
      }
      return true;
    }
    buffer_.clear();
    append_lowercased_text(text, buffer_);
    // The swap copies no text: buffer_ takes over the token's old storage and is cleared before
    // its next use, so reset() need not touch it.
    std::swap(text, buffer_);
    return true;
  }
  bool reset(std::string_view text) override { return tail_->reset(text); }
  const Token& token() const override { return tail_->token(); }
  Token& token_mut() override { return tail_->token_mut(); }

 private:
  BoxTokenStream tail_;
  // The lowercased text is built here, then swapped with the token's text.
  std::string buffer_;
};

}  // namespace

void append_lowercase(char32_t c, std::string& out) {
  // The code point alone is the whole string given to ICU, so no context
  // (final sigma) can apply. "" is the root locale: no language rules.
  UChar source[2];
  // Two units hold any code point, since those above U+FFFF become a surrogate pair. The append
  // macro checks no bounds and relies on `c` being valid.
  int32_t source_length = 0;
  U16_APPEND_UNSAFE(source, source_length, static_cast<UChar32>(c));
  UChar lower[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t lower_length = u_strToLower(lower, 8, source, source_length, "", &status);
  // If ICU fails or the mapping does not fit, the character is kept unchanged.
  if (U_FAILURE(status) || lower_length > 8) {
    utf8::append(out, c);
    return;
  }
  // One character may map to several: U+0130 gives "i" and U+0307, so two bytes of UTF-8 become
  // three.
  for (int32_t i = 0; i < lower_length;) {
    UChar32 mapped;
    U16_NEXT(lower, i, lower_length, mapped);
    utf8::append(out, static_cast<char32_t>(mapped));
  }
}

void append_lowercased_text(std::string_view text, std::string& out) {
  for (size_t pos = 0; pos < text.size();) {
    const utf8::Decoded c = utf8::decode(text, pos);
    if (!c.valid) {
      out.push_back(text[pos]);  // not a character: kept as it is
    } else if (c.code_point < 0x80) {
      const char ascii = static_cast<char>(c.code_point);
      out.push_back(ascii >= 'A' && ascii <= 'Z' ? static_cast<char>(ascii + ('a' - 'A')) : ascii);
    } else {
      append_lowercase(c.code_point, out);
    }
    pos += c.length;
  }
}

BoxTokenStream LowerCaser::transform(BoxTokenStream stream) const {
  return std::make_unique<LowerCaserStream>(std::move(stream));
}

}  // namespace lumidex
