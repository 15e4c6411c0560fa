#include "engine/termdict/term_streamer.h"

#include "engine/termdict/term_dictionary.h"

namespace lumidex {

bool TermStreamer::advance() {
  if (error_) return false;
  if (stream_.advance()) return true;
  if (stream_.error()) error_ = fst_corrupted(*stream_.error());
  return false;
}

}  // namespace lumidex
