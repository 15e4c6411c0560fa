// FileHandle and FileSlice: the read side of segment files.
//
// A FileHandle produces the bytes of a byte range of a file as OwnedBytes. A
// FileSlice is a shared handle plus a range [start, end) of it; slicing never
// reads, and all offsets are relative to the slice. A range that ends beyond
// the slice is a programming error ("assertion failed: byte_range.end <= self.len()").
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "engine/common/io_error.h"
#include "engine/common/owned_bytes.h"

namespace lumidex {

struct ByteRange {
  size_t start = 0;
  size_t end = 0;
  size_t len() const { return end - start; }
  bool operator==(const ByteRange&) const = default;
};

class FileHandle {
 public:
  virtual ~FileHandle() = default;
  // REQUIRES: range.start <= range.end <= len().
  virtual IoResult<OwnedBytes> read_bytes(ByteRange range) const = 0;
  virtual size_t len() const = 0;
};

// OwnedBytes seen as a file.
class OwnedBytesHandle final : public FileHandle {
 public:
  explicit OwnedBytesHandle(OwnedBytes bytes) : bytes_(std::move(bytes)) {}
  IoResult<OwnedBytes> read_bytes(ByteRange range) const override;
  size_t len() const override { return bytes_.len(); }

 private:
  OwnedBytes bytes_;
};

class FileSlice final : public FileHandle {
 public:
  FileSlice() : FileSlice(OwnedBytes::empty()) {}
  explicit FileSlice(std::shared_ptr<const FileHandle> handle);
  explicit FileSlice(OwnedBytes bytes);
  FileSlice(std::shared_ptr<const FileHandle> handle, ByteRange range);
  static FileSlice empty() { return FileSlice(); }

  size_t len() const override { return range_.len(); }
  bool is_empty() const { return range_.len() == 0; }

  // [from, to) of this slice.
  FileSlice slice(ByteRange range) const;
  // The first n bytes.
  FileSlice slice_to(size_t n) const { return slice({0, n}); }
  // Everything from `from` on.
  FileSlice slice_from(size_t from) const { return slice({from, len()}); }
  // The last n bytes.
  FileSlice slice_from_end(size_t n) const { return slice({len() - n, len()}); }
  // ([0, at), [at, len)).
  std::pair<FileSlice, FileSlice> split(size_t at) const { return {slice_to(at), slice_from(at)}; }
  // (the rest, the last n bytes).
  std::pair<FileSlice, FileSlice> split_from_end(size_t n) const { return {slice_to(len() - n), slice_from_end(n)}; }

  IoResult<OwnedBytes> read_bytes() const { return read_bytes_slice({0, len()}); }
  IoResult<OwnedBytes> read_bytes_slice(ByteRange range) const;
  IoResult<OwnedBytes> read_bytes(ByteRange range) const override { return read_bytes_slice(range); }

 private:
  std::shared_ptr<const FileHandle> handle_;
  ByteRange range_;
};

}  // namespace lumidex
