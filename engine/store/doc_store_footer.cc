/*
 * Writes and reads the fixed-size footer that gives the data length and the compressor of a
 * document store.
 */
#include "engine/store/doc_store_footer.h"

#include <string>

#include "engine/common/binary_serializable.h"

namespace lumidex {

void DocStoreFooter::serialize(std::vector<uint8_t>& out) const {
  binary::put_le<uint64_t>(out, data_len);
  out.push_back(compressor_id(compressor));
  // Pads the 8 + 1 bytes above to SIZE_IN_BYTES.
  out.insert(out.end(), 15, 0);
}

IoResult<DocStoreFooter> DocStoreFooter::deserialize(std::span<const uint8_t>& in) {
  // Checked up front, so a short input fails before any field is consumed.
  if (in.size() < SIZE_IN_BYTES) return std::unexpected(IoError::fill_buffer());
  uint64_t data_len = LUMIDEX_TRY(binary::get_le<uint64_t>(in));
  uint8_t id = LUMIDEX_TRY(binary::get_le<uint8_t>(in));
  LUMIDEX_TRY(binary::get_bytes(in, 15));
  auto compressor = compressor_from_id(id);
  if (!compressor) return std::unexpected(IoError::invalid_data("unknown compressor id " + std::to_string(id)));
  return DocStoreFooter{data_len, *compressor};
}

}  // namespace lumidex
