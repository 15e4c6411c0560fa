// Messages from the page: any bytes are refused or read, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/shell/bridge_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A token the seeds carry, so the fuzzer reaches the checks behind it.
  (void)quarvix::shell::parse_bridge_message(text, "t0k3n");
  return 0;
}
