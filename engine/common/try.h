// Early return on failure for std::expected results.
//
//   auto value = LUMIDEX_TRY(read_thing(bytes));   // value or return the error
//   LUMIDEX_TRY_VOID(write_thing(out));
//
// The error converts to the caller's error type (IoError -> LumidexError).
#pragma once

#include <expected>
#include <utility>

#define LUMIDEX_TRY(expression)                                       \
  ({                                                                  \
    auto lumidex_try_result_ = (expression);                          \
    if (!lumidex_try_result_) [[unlikely]]                            \
      return std::unexpected(std::move(lumidex_try_result_).error()); \
    std::move(*lumidex_try_result_);                                  \
  })

#define LUMIDEX_TRY_VOID(expression)                                  \
  do {                                                                \
    auto lumidex_try_result_ = (expression);                          \
    if (!lumidex_try_result_) [[unlikely]]                            \
      return std::unexpected(std::move(lumidex_try_result_).error()); \
  } while (false)
