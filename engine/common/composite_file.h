// Composite files: one section per field, packed into one file.
//
// Body (before the file footer):
//   sections   the sections' bytes back to back, in the order they were opened
//   VInt n     number of sections
//   n entries  sorted by (start offset, field, idx):
//                VInt  start offset - previous entry's start offset
//                u32   field number, little-endian
//                VInt  idx (0 for every section of a text field)
//   u32        table length: bytes of the count plus the entries, little-endian
//
// A section ends where the next entry starts; the last one where the table
// starts. Sections may be empty.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "engine/common/field.h"
#include "engine/common/file_slice.h"
#include "engine/common/io_error.h"
#include "engine/common/writer.h"

namespace lumidex {

struct FileAddr {
  Field field;
  uint64_t idx = 0;
  auto operator<=>(const FileAddr&) const = default;
};

class CompositeWrite {
 public:
  explicit CompositeWrite(WritePtr write);

  // Starts the section (field, 0) at the current byte count and returns the
  // writer to write it into. Opening one address twice stops the process.
  CountingWriter& for_field(Field field) { return for_field_with_idx(field, 0); }
  CountingWriter& for_field_with_idx(Field field, uint64_t idx);

  // Writes the table and its length, then terminates the file.
  IoResult<void> close();

 private:
  CountingWriter write_;
  std::map<FileAddr, uint64_t> offsets_;
};

class CompositeFile {
 public:
  // A composite file without sections.
  static CompositeFile empty() { return CompositeFile(); }
  // Parses the table at the end of `body` (the footer already removed).
  static IoResult<CompositeFile> open(const FileSlice& body);

  std::optional<FileSlice> open_read(Field field) const { return open_read_with_idx(field, 0); }
  std::optional<FileSlice> open_read_with_idx(Field field, uint64_t idx) const;

  // The sections, by address; for tools and tests.
  const std::map<FileAddr, ByteRange>& offsets() const { return offsets_; }

 private:
  FileSlice data_;
  std::map<FileAddr, ByteRange> offsets_;
};

}  // namespace lumidex
