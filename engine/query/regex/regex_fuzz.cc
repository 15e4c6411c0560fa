// Pattern text is typed by the user: parsing, compiling and building the
// automaton must end with a Regex or a build failure, within the limits,
// for any bytes. A built automaton is then walked with the input itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/query/regex/regex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view pattern(reinterpret_cast<const char*>(data), size);
  auto regex = lumidex::Regex::create(pattern);
  if (!regex) return 0;
  if (regex->num_states() == 0 || regex->num_states() > lumidex::Regex::STATE_LIMIT) std::abort();
  (void)regex->matches(pattern);
  lumidex::TermAutomaton::State state = regex->start();
  for (size_t i = 0; i < size && regex->can_match(state); ++i) state = regex->accept(state, data[i]);
  (void)regex->is_match(state);
  return 0;
}
