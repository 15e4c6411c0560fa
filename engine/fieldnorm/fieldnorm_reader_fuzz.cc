// Fuzzes the `.fieldnorm` readers over arbitrary file bodies.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/fieldnorm/fieldnorm_reader.h"

using namespace lumidex;

// Opens eight fields with a required length of 0, 3, up to 21 bytes, so both outcomes of the
// length check can occur. The inner loop runs one document past the end to exercise the
// out-of-range lookup.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto readers = FieldNormReaders::open(FileSlice(OwnedBytes(std::vector<uint8_t>(data, data + size))));
  if (!readers) return 0;
  for (uint32_t field = 0; field < 8; ++field) {
    auto reader = readers->field_reader(Field::from_field_id(field), field * 3);
    if (!reader || !*reader) continue;
    uint64_t sum = 0;
    for (uint32_t doc = 0; doc <= (*reader)->num_docs(); ++doc) sum += (*reader)->norm_value(doc);
    (void)sum;
  }
  return 0;
}
