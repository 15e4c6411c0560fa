/*
 * Joins a line and its line feed in one buffer for a single fwrite, and keeps flushing a separate
 * step.
 */
#include "app/base/stdout_line.h"

#include <cstdio>
#include <string>

namespace quarvix {

void print_line(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void print_flushed_line(std::string_view line) {
  print_line(line);
  flush_lines();
}

void flush_lines() { std::fflush(stdout); }

}  // namespace quarvix
