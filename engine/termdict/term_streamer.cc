#include "engine/termdict/term_streamer.h"

#include <fmt/core.h>

#include "engine/termdict/term_dictionary.h"

namespace lumidex {

bool TermStreamer::advance() {
  if (error_) return false;
  if (stream_.advance()) {
    // A forged transducer can share nodes so that its paths spell far more
    // keys than were written; no walk may yield more terms than the store
    // has entries for.
    if (++yielded_ > store_.num_terms()) {
      error_ = DataCorruption::comment_only(
          fmt::format("The term dictionary's transducer spells more terms than its {} term infos", store_.num_terms()));
      return false;
    }
    return true;
  }
  if (const std::optional<FstError>& error = stream_.error()) {
    if (error->kind == FstError::Kind::WalkTooLong) {
      error_ = DataCorruption::comment_only(fmt::format(
          "The term dictionary's transducer has more paths than its {} terms can make: the walk passed {} nodes",
          store_.num_terms(), error->size));
    } else {
      error_ = fst_corrupted(*error);
    }
  }
  return false;
}

}  // namespace lumidex
