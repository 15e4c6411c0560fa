// Opens arbitrary bytes as a document store and reads every document it claims.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/common/file_slice.h"
#include "engine/store/store_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumidex;
  FileSlice slice(OwnedBytes(std::vector<uint8_t>(data, data + size)));
  auto reader = StoreReader::open(slice, 4);
  if (!reader) return 0;
  // Numbers past the stored documents take the failed lookup path.
  for (DocId doc = 0; doc < 64; ++doc) {
    auto bytes = reader->get_document_bytes(doc);
    if (bytes) {
      // The volatile write keeps the compiler from dropping this read of the last byte, the first
      // to fall outside the buffer if a slice were too long.
      volatile uint8_t sink = bytes->is_empty() ? 0 : (*bytes)[bytes->len() - 1];
      (void)sink;
    }
  }
  (void)reader->for_each_raw([](DocId doc) { return doc % 2 == 0; }, [](DocId, const OwnedBytes&) {});
  return 0;
}
