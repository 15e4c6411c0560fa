// The settings file is written by hand: any bytes must give settings or an
// error text, never a crash, a hang or an exception.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/inventory/inventory_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)quarvix::inventory::parse_settings(text);
  (void)quarvix::inventory::parse_location(text);
  return 0;
}
