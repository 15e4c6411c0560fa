#include "engine/fst/union.h"

namespace lumidex {

bool FstUnion::advance() {
  values_.clear();
  return merge_.advance([this](size_t index, const FstStream& stream) { values_.push_back({index, stream.output()}); });
}

}  // namespace lumidex
