// Random keys, page sizes, stream counts and orders of pages: the ranges
// listed side by side give exactly the keys of the bucket, each once.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "app/indexing/key_ranges_test_util.h"
#include "engine/common/assert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int page_keys = 1 + data[0] % 8;
  const size_t streams = 1 + data[1] % 12;
  const uint8_t seed = data[2];
  // Keys: the rest of the input split at each 0x00 byte, each made from a
  // small alphabet (digits, letters, '/', bytes above 0x7F) so that keys
  // share prefixes as real ones do.
  static const char ALPHABET[] = {'0', '1', '2', '9', 'a', 'b', 'z', 'A', 'Z', '/', '-', '\xc3', '\xa9', '\xff'};
  std::set<std::string> keys;
  std::string key;
  for (size_t i = 3; i < size && keys.size() < 400; ++i) {
    if (data[i] == 0) {
      if (!key.empty()) keys.insert(key);
      key.clear();
    } else if (key.size() < 24) {
      key.push_back(ALPHABET[data[i] % sizeof(ALPHABET)]);
    }
  }
  if (!key.empty()) keys.insert(key);
  quarvix::testing::KeySpace space{keys};
  uint32_t state = seed;
  const auto listed = quarvix::testing::list_by_ranges(space, streams, page_keys, [&](size_t) {
    state = state * 1103515245u + 12345u;
    return static_cast<size_t>(state >> 16);
  });
  const std::set<std::string> unique(listed.keys.begin(), listed.keys.end());
  LUMIDEX_ASSERT(unique.size() == listed.keys.size(), "a key was listed twice");
  LUMIDEX_ASSERT(unique == keys, "the ranges did not list the bucket's keys");
  return 0;
}
