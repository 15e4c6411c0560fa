/*
 * Combines text options with the | operator and renders them as debug text. Combining builds a new
 * value and leaves both operands unchanged.
 */
#include "engine/schema/text_options.h"

#include "engine/common/diagnostic.h"

namespace lumidex {

// TEXT | STORED yields TEXT's indexing with the stored flag set. Flags add up, but indexing
// settings are never merged, so the order of operands matters when both sides have them.
TextOptions operator|(const TextOptions& left, const TextOptions& right) {
  TextOptions out;
  // The left side's indexing wins; the right one's is only a fallback.
  if (left.get_indexing_options()) {
    out.set_indexing_options(*left.get_indexing_options());
  } else if (right.get_indexing_options()) {
    out.set_indexing_options(*right.get_indexing_options());
  }
  out.set_stored(left.is_stored() || right.is_stored());
  out.set_fast(left.is_fast() || right.is_fast());
  return out;
}

std::string TextFieldIndexing::debug() const {
  return DebugRecord("TextFieldIndexing")
      .raw_field("record", debug_form(record_))
      .field("fieldnorms", fieldnorms_)
      .field("tokenizer", tokenizer())
      .finish();
}

std::string TextOptions::debug() const {
  return DebugRecord("TextOptions").field("indexing", indexing_).field("stored", stored_).field("fast", fast_).finish();
}

}  // namespace lumidex
