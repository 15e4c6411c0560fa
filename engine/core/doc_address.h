// DocAddress: a document of a searcher, named by the ordinal of its segment
// (the segment reader's position in the searcher) and its number there.
// Addresses compare by segment ordinal, then document number.
#pragma once

#include <fmt/core.h>

#include <compare>
#include <cstdint>
#include <string>

#include "engine/common/doc_id.h"

namespace lumidex {

struct DocAddress {
  uint32_t segment_ord = 0;
  DocId doc_id = 0;

  auto operator<=>(const DocAddress&) const = default;
  // "DocAddress { segment_ord: 0, doc_id: 3 }"
  std::string debug() const { return fmt::format("DocAddress {{ segment_ord: {}, doc_id: {} }}", segment_ord, doc_id); }
};

}  // namespace lumidex
