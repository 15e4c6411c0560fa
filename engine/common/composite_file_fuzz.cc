// Opens arbitrary bytes as a file with a footer holding a composite table,
// then reads every section it claims to have.
#include <cstdint>
#include <cstdlib>

#include "engine/common/composite_file.h"
#include "engine/common/footer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumidex;
  FileSlice file(OwnedBytes::copy_of(std::span(data, size)));
  // The raw bytes as a composite body, and as a file with a footer.
  auto composite = CompositeFile::open(file);
  if (composite) {
    for (const auto& [addr, range] : composite->offsets()) {
      auto section = composite->open_read_with_idx(addr.field, addr.idx);
      if (!section || section->len() != range.len()) std::abort();
      if (!section->read_bytes()) std::abort();
    }
  }
  if (auto footer = Footer::extract_footer(file)) {
    if (footer->second.len() > size) std::abort();
    (void)CompositeFile::open(footer->second);
  }
  return 0;
}
