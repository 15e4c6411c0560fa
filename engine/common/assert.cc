/*
 * Prints exactly the view's length, so no terminator is needed, flushes, then aborts.
 */
#include "engine/common/assert.h"

#include <cstdio>
#include <cstdlib>

namespace lumidex {

void panic(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace lumidex
