#include "engine/termdict/term_merger.h"

namespace lumidex {

bool TermMerger::advance() {
  current_.clear();
  return merge_.advance([this](size_t segment, const TermStreamer& stream) {
    current_.push_back({segment, stream.term_ord()});
  });
}

}  // namespace lumidex
