// The 24-byte footer at the end of a .store file (before the file footer).
//
//   offset 0   u64 LE   byte length of the data area (where the skip index starts)
//   offset 8   u8       compressor id (compressor.h)
//   offset 9   15 bytes reserved: written as zeros, ignored on reading
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/common/io_error.h"
#include "engine/store/compressor.h"

namespace lumidex {

struct DocStoreFooter {
  static constexpr size_t SIZE_IN_BYTES = 24;

  uint64_t data_len = 0;
  Compressor compressor = DEFAULT_COMPRESSOR;

  void serialize(std::vector<uint8_t>& out) const;
  // Reads exactly SIZE_IN_BYTES bytes: "failed to fill whole buffer" when
  // fewer are left, InvalidData "unknown compressor id N" for ids above 4.
  static IoResult<DocStoreFooter> deserialize(std::span<const uint8_t>& in);
};

}  // namespace lumidex
