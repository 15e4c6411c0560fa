// Block compressors of the document store.
//
//   id  name      compressed block bytes
//   0   "none"    the uncompressed block as it is
//   1   "lz4"     uncompressed length as u32 LE, then one LZ4 block (no frame)
//   2   "brotli"  not available in this build
//   3   "snappy"  not available in this build
//   4   "zstd"    not available in this build
//
// The unavailable compressors fail on both paths with
// "<name>-compression feature flag not activated".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/common/io_error.h"
#include "engine/common/owned_bytes.h"

namespace lumidex {

enum class Compressor : uint8_t { None = 0, Lz4 = 1, Brotli = 2, Snappy = 3, Zstd = 4 };

inline constexpr Compressor DEFAULT_COMPRESSOR = Compressor::Lz4;

constexpr uint8_t compressor_id(Compressor compressor) { return static_cast<uint8_t>(compressor); }
std::optional<Compressor> compressor_from_id(uint8_t id);
// "none", "lz4", "brotli", "snappy", "zstd".
std::string_view compressor_name(Compressor compressor);
std::optional<Compressor> compressor_from_name(std::string_view name);

// Replaces `out` with the compressed form of `block`.
IoResult<void> compress_block(Compressor compressor, std::span<const uint8_t> block, std::vector<uint8_t>& out);

// The uncompressed bytes of one stored block. "none" blocks are returned as
// they are, without a copy. Corrupt blocks give InvalidData; the announced LZ4
// length is trusted only up to what the compressed bytes can expand to.
IoResult<OwnedBytes> decompress_block(Compressor compressor, const OwnedBytes& block);

}  // namespace lumidex
