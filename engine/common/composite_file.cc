/*
 * Packs sections back to back into one stream and locates them again through a table at the end.
 * The writer records just the byte count at which a section opens, so each section must be written
 * in full before the next is opened, and close comes last. The reader works backwards: the final
 * four bytes give the table length, the table gives the start offsets, and neighbouring offsets
 * become the ranges that lookups slice from the data.
 */
#include "engine/common/composite_file.h"

#include <algorithm>

#include "engine/common/assert.h"
#include "engine/common/binary_serializable.h"
#include "engine/common/try.h"

namespace lumidex {

CompositeWrite::CompositeWrite(WritePtr write) : write_(std::move(write)) {}

CountingWriter& CompositeWrite::for_field_with_idx(Field field, uint64_t idx) {
  FileAddr addr{field, idx};
  LUMIDEX_ASSERT(!offsets_.contains(addr), "assertion failed: !self.offsets.contains_key(&file_addr)");
  offsets_.emplace(addr, write_.written_bytes());
  return write_;
}

IoResult<void> CompositeWrite::close() {
  uint64_t table_start = write_.written_bytes();
  std::vector<std::pair<uint64_t, FileAddr>> entries;
  entries.reserve(offsets_.size());
  for (const auto& [addr, offset] : offsets_) entries.emplace_back(offset, addr);
  // The map iterates by address, while the unsigned deltas below need offsets that never decrease.
  std::sort(entries.begin(), entries.end());

  std::vector<uint8_t> table;
  VInt::serialize_into_vec(entries.size(), table);
  uint64_t previous = 0;
  for (const auto& [offset, addr] : entries) {
    VInt::serialize_into_vec(offset - previous, table);
    binary::put_le<uint32_t>(table, addr.field.field_id());
    VInt::serialize_into_vec(addr.idx, table);
    previous = offset;
  }
  LUMIDEX_TRY_VOID(write_.write_all(table));
  std::vector<uint8_t> len;
  // Taken before the length field itself is written, so those four bytes are not counted.
  binary::put_le<uint32_t>(len, static_cast<uint32_t>(write_.written_bytes() - table_start));
  LUMIDEX_TRY_VOID(write_.write_all(len));
  return write_.terminate();
}

IoResult<CompositeFile> CompositeFile::open(const FileSlice& body) {
  size_t len = body.len();
  if (len < 4) return std::unexpected(IoError::fill_buffer());
  auto len_bytes = LUMIDEX_TRY(body.read_bytes_slice({len - 4, len}));
  auto cursor = len_bytes.as_slice();
  uint32_t table_len = LUMIDEX_TRY(binary::get_le<uint32_t>(cursor));
  if (table_len > len - 4) {
    return std::unexpected(IoError::invalid_data("Corrupted composite file: the table length " +
                                                 std::to_string(table_len) + " exceeds the file body"));
  }
  // Cannot wrap after the check above. A 22-byte body with a 13-byte table gives 22 - 4 - 13 = 5
  // bytes of data.
  size_t table_start = len - 4 - table_len;
  auto [data, rest] = body.split(table_start);
  auto table_bytes = LUMIDEX_TRY(rest.read_bytes_slice({0, table_len}));
  auto table = table_bytes.as_slice();

  uint64_t count = LUMIDEX_TRY(VInt::deserialize(table));
  std::vector<std::pair<uint64_t, FileAddr>> entries;
  uint64_t offset = 0;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t delta = LUMIDEX_TRY(VInt::deserialize(table));
    uint32_t field = LUMIDEX_TRY(binary::get_le<uint32_t>(table));
    uint64_t idx = LUMIDEX_TRY(VInt::deserialize(table));
    // Offset never passes table_start, so this subtraction cannot wrap, whereas adding a huge
    // delta first could.
    if (delta > table_start - offset) {
      return std::unexpected(IoError::invalid_data("Corrupted composite file: a section starts past the table"));
    }
    offset += delta;
    entries.emplace_back(offset, FileAddr{Field::from_field_id(field), idx});
  }

  CompositeFile file;
  file.data_ = data;
  for (size_t i = 0; i < entries.size(); ++i) {
    // With starts 0 and 2 and the table at 5, the ranges are 0 to 2 and 2 to 5.
    uint64_t end = i + 1 < entries.size() ? entries[i + 1].first : table_start;
    file.offsets_.insert_or_assign(entries[i].second, ByteRange{entries[i].first, end});
  }
  return file;
}

std::optional<FileSlice> CompositeFile::open_read_with_idx(Field field, uint64_t idx) const {
  auto it = offsets_.find(FileAddr{field, idx});
  if (it == offsets_.end()) return std::nullopt;
  return data_.slice(it->second);
}

}  // namespace lumidex
