// Helpers shared by the document store tests: in-memory stores.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/common/file_slice.h"
#include "engine/common/writer.h"
#include "engine/store/store_reader.h"
#include "engine/store/store_writer.h"

namespace lumidex::testing {

// Turns strings into the bytes of a finished document store and stored bytes back into strings, so
// a test can write documents, wrap the result in a FileSlice and compare what it reads. The span
// from as_bytes borrows the string's memory, so the string must outlive it unchanged.
inline std::span<const uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Writes `docs` into an in-memory store and returns its bytes.
inline std::vector<uint8_t> write_store(const std::vector<std::string>& docs, Compressor compressor = Compressor::Lz4,
                                        size_t block_size = StoreWriter::DEFAULT_BLOCK_SIZE) {
  // Shared with the VecWriter, so the bytes can still be reached here after the writer is moved
  // away.
  auto out = std::make_shared<std::vector<uint8_t>>();
  StoreWriter writer(std::make_unique<VecWriter>(out), compressor, block_size);
  for (const std::string& doc : docs) {
    auto stored = writer.store_bytes(as_bytes(doc));
    if (!stored) return {};
  }
  if (!writer.close()) return {};
  return *out;
}

inline FileSlice slice_of(std::vector<uint8_t> bytes) { return FileSlice(OwnedBytes(std::move(bytes))); }

inline std::string text_of(const OwnedBytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.len());
}

}  // namespace lumidex::testing
