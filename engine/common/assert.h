// The one way the engine stops on a broken invariant.
//
// A broken invariant is a programming error, not a failure: the process stops
// at once after printing the fixed message on standard error, so death tests
// can match it exactly.
#pragma once

#include <string_view>

namespace lumidex {

// Prints `message` on its own line to standard error and aborts.
[[noreturn]] void panic(std::string_view message);

}  // namespace lumidex

#define LUMIDEX_ASSERT(condition, message) \
  do {                                     \
    if (!(condition)) [[unlikely]]         \
      ::lumidex::panic(message);           \
  } while (false)
