// One line of the program's standard output, written as one piece so that
// lines from different threads never interleave inside a line.
#pragma once

#include <string_view>

namespace quarvix {

// Writes `line` and a line feed to standard output (not flushed: for lines
// that come in runs, such as one per listed entry; end the run with
// flush_lines()).
void print_line(std::string_view line);

// The same, flushed at once: the line shows even when standard output is a
// pipe and the program ends or sticks right after.
void print_flushed_line(std::string_view line);

// Flushes what print_line wrote.
void flush_lines();

}  // namespace quarvix
