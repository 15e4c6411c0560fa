#include "app/searchmanager/mod_time.h"

#include <charconv>
#include <system_error>

namespace quarvix {

std::string mod_time_text(const s3client::DateTime& time) {
  const double seconds = static_cast<double>(time.seconds) + static_cast<double>(time.subsecond_nanos) / 1e9;
  // Fixed notation without a precision is the shortest text that round-trips;
  // the largest value an i64 of seconds can give needs 20 characters.
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  if (error != std::errc()) return "0";  // not reachable: the buffer holds any such value
  return std::string(buffer, end);
}

}  // namespace quarvix
