// Event names: only ASCII letters, digits and "-", "/", ":", "_".
#pragma once

#include <string_view>

namespace quarvix {

bool is_valid_event_name(std::string_view name);

// Stops the program when `name` is not a valid event name: using one is a
// programming error of the caller.
void check_event_name(std::string_view name);

}  // namespace quarvix
