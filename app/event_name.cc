/*
 * Tests event names one character at a time; the asserting check calls the predicate, so both
 * accept the same names.
 */
#include "app/event_name.h"

#include <algorithm>

#include "engine/common/assert.h"

namespace quarvix {

bool is_valid_event_name(std::string_view name) {
  // An empty name passes, since all_of is true over no characters.
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

void check_event_name(std::string_view name) {
  LUMIDEX_ASSERT(is_valid_event_name(name),
                 "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
}

}  // namespace quarvix
