/*
 * Looks the code point up in ICU's property data: Alphabetic first, then the numeric categories,
 * which let in characters such as superscript 2.
 */
#include "engine/tokenizer/char_class.h"

#include <unicode/uchar.h>

namespace lumidex {

bool is_unicode_alphanumeric(char32_t c) {
  const auto code_point = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code_point, UCHAR_ALPHABETIC)) return true;
  const int8_t category = u_charType(code_point);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

}  // namespace lumidex
