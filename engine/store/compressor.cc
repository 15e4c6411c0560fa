/*
 * Translates compressors between enum, id and name, and packs and unpacks the blocks of the store.
 * An LZ4 block carries its uncompressed length in front, because the raw LZ4 format does not
 * record it. decompress_block first checks that length against the compressed size, then
 * allocates, and finally compares it with what LZ4 really produced.
 */
#include "engine/store/compressor.h"

#include <lz4.h>

#include <climits>
#include <string>

#include "engine/common/binary_serializable.h"

namespace lumidex {
namespace {

// One LZ4 sequence byte can describe at most 255 output bytes, so a block of
// n compressed bytes never expands beyond 255 * n (plus a small literal tail).
constexpr uint64_t LZ4_MAX_EXPANSION = 255;
// Added on top of the product: 10 compressed bytes may announce up to 10 * 255 + 64 = 2614.
constexpr uint64_t LZ4_EXPANSION_SLACK = 64;

IoError not_activated(Compressor compressor) {
  return {IoErrorKind::InvalidInput,
          std::string(compressor_name(compressor)) + "-compression feature flag not activated"};
}

}  // namespace

// Relies on ids running from 0 without gaps and on Zstd being the highest; 5 and above give
// nullopt. A compressor added after Zstd must move this bound and the one in compressor_from_name.
std::optional<Compressor> compressor_from_id(uint8_t id) {
  if (id > compressor_id(Compressor::Zstd)) return std::nullopt;
  return static_cast<Compressor>(id);
}

std::string_view compressor_name(Compressor compressor) {
  switch (compressor) {
    case Compressor::None: return "none";
    case Compressor::Lz4: return "lz4";
    case Compressor::Brotli: return "brotli";
    case Compressor::Snappy: return "snappy";
    case Compressor::Zstd: return "zstd";
  }
  return "none";
}

std::optional<Compressor> compressor_from_name(std::string_view name) {
  // Searches through compressor_name, so the two directions cannot disagree. The match is exact
  // and case-sensitive.
  for (uint8_t id = 0; id <= compressor_id(Compressor::Zstd); ++id) {
    auto compressor = static_cast<Compressor>(id);
    if (compressor_name(compressor) == name) return compressor;
  }
  return std::nullopt;
}

IoResult<void> compress_block(Compressor compressor, std::span<const uint8_t> block, std::vector<uint8_t>& out) {
  // `block` must not view the contents of `out`, which are dropped here before the block is read.
  out.clear();
  switch (compressor) {
    case Compressor::None: out.assign(block.begin(), block.end()); return {};
    case Compressor::Lz4: {
      // LZ4 takes its sizes as int, so the limit has to be checked before the casts below.
      if (block.size() > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) {
        return std::unexpected(IoError{IoErrorKind::InvalidInput, "doc store block too large for lz4"});
      }
      int bound = LZ4_compressBound(static_cast<int>(block.size()));
      // Room for the length prefix and the worst case, so incompressible data fits too.
      out.resize(4 + static_cast<size_t>(bound));
      uint32_t len = static_cast<uint32_t>(block.size());
      // Low byte first whatever the host's byte order: 300 is stored as 2C 01 00 00.
      for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(len >> (8 * i));
      int written =
          LZ4_compress_default(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data() + 4),
                               static_cast<int>(block.size()), bound);
      // LZ4 reports failure as 0, not as a negative code.
      if (written <= 0 && !block.empty()) {
        return std::unexpected(IoError{IoErrorKind::Other, "lz4 compression failed"});
      }
      // Cuts the worst-case buffer down to the bytes really used.
      out.resize(4 + static_cast<size_t>(written));
      return {};
    }
    case Compressor::Brotli:
    case Compressor::Snappy:
    case Compressor::Zstd: return std::unexpected(not_activated(compressor));
  }
  return std::unexpected(not_activated(compressor));
}

IoResult<OwnedBytes> decompress_block(Compressor compressor, const OwnedBytes& block) {
  switch (compressor) {
    case Compressor::None: return block;
    case Compressor::Lz4: {
      auto cursor = block.as_slice();
      if (cursor.size() < 4) {
        return std::unexpected(
            IoError::invalid_data("doc store block is shorter than its 4-byte length prefix, data corruption"));
      }
      uint32_t announced = LUMIDEX_TRY(binary::get_le<uint32_t>(cursor));
      uint64_t possible = static_cast<uint64_t>(cursor.size()) * LZ4_MAX_EXPANSION + LZ4_EXPANSION_SLACK;
      // Must come before the allocation: 100 compressed bytes can announce at most 25564, so a
      // prefix of 1000000 is refused without reserving memory. The INT_MAX tests keep the casts
      // below in range.
      if (announced > possible || announced > static_cast<uint32_t>(INT_MAX) ||
          cursor.size() > static_cast<size_t>(INT_MAX)) {
        return std::unexpected(IoError::invalid_data("doc store block not completely decompressed, data corruption"));
      }
      std::vector<uint8_t> out(announced);
      int got = LZ4_decompress_safe(reinterpret_cast<const char*>(cursor.data()), reinterpret_cast<char*>(out.data()),
                                    static_cast<int>(cursor.size()), static_cast<int>(announced));
      if (got < 0) {
        // LZ4 returns the negated input position minus one, so -8 means byte 7, counted after the
        // length prefix.
        return std::unexpected(IoError::invalid_data("lz4 block decompression failed: malformed input at byte " +
                                                     std::to_string(-got - 1)));
      }
      // LZ4 accepts a block that yields less than the buffer holds, so a prefix that is too large
      // shows up only here.
      if (static_cast<uint32_t>(got) != announced) {
        return std::unexpected(IoError::invalid_data("doc store block not completely decompressed, data corruption"));
      }
      return OwnedBytes(std::move(out));
    }
    case Compressor::Brotli:
    case Compressor::Snappy:
    case Compressor::Zstd: return std::unexpected(not_activated(compressor));
  }
  return std::unexpected(not_activated(compressor));
}

}  // namespace lumidex
