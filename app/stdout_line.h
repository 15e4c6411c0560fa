// One line of the program's standard output, written as one piece so that
// lines from different threads never interleave inside a line.
#pragma once

#include <string_view>

namespace quarvix {

// Writes `line` and a line feed to standard output (not flushed).
void print_line(std::string_view line);

}  // namespace quarvix
