/*
 * Packs blocks of 128 integers at a chosen bit width and unpacks them again. The public methods
 * check the width and buffer size, then pass raw pointers to the scalar kernels here or to the
 * SSE2 ones, as fixed at construction. One kernel serves both the plain and the sorted form, told
 * apart by a flag. Neither the width nor the offset is written to the output, so a caller must
 * keep both to unpack.
 */
#include "engine/postings/bitpacker.h"

#include <bit>

#include "engine/common/assert.h"

namespace lumidex {
namespace bitpacking_detail {

void pack_scalar(const uint32_t* in, uint8_t* out, uint8_t num_bits, bool sorted, uint32_t offset) {
  if (num_bits == 0) return;
  // The 64-bit one keeps the shift defined at width 32, where the mask becomes 0xFFFFFFFF.
  const uint64_t mask = (uint64_t{1} << num_bits) - 1;
  for (size_t lane = 0; lane < 4; ++lane) {
    uint64_t acc = 0;
    unsigned bits = 0;
    size_t word = 0;
    for (size_t k = 0; k < 32; ++k) {
      size_t i = 4 * k + lane;
      uint32_t value = in[i];
      // The predecessor is the previous value of the block, which for lanes 1 to 3 sits in the
      // neighbouring lane. With offset 10, values 12 and 15 become 2 and 3.
      if (sorted) value -= i == 0 ? offset : in[i - 1];
      acc |= (value & mask) << bits;
      bits += num_bits;
      // At width 5 the seventh value brings `bits` to 35: one word goes out and 3 bits stay. A
      // lane totals 32 * num_bits bits, so nothing is left to flush after the loop.
      if (bits >= 32) {
        uint8_t* dest = out + 16 * word + 4 * lane;
        for (int b = 0; b < 4; ++b) dest[b] = static_cast<uint8_t>(acc >> (8 * b));
        ++word;
        acc >>= 32;
        bits -= 32;
      }
    }
  }
}

void unpack_scalar(const uint8_t* in, uint32_t* out, uint8_t num_bits, bool sorted, uint32_t offset) {
  if (num_bits == 0) {
    // Width 0 means every difference was zero, so each value equals the offset; `in` is not read.
    for (size_t i = 0; i < 128; ++i) out[i] = sorted ? offset : 0;
    return;
  }
  const uint64_t mask = (uint64_t{1} << num_bits) - 1;
  for (size_t lane = 0; lane < 4; ++lane) {
    uint64_t acc = 0;
    unsigned bits = 0;
    size_t word = 0;
    for (size_t k = 0; k < 32; ++k) {
      // Loads a word only when less than one value remains, so a lane reads exactly num_bits words
      // and never passes the end of the block.
      if (bits < num_bits) {
        const uint8_t* src = in + 16 * word + 4 * lane;
        uint64_t w = static_cast<uint64_t>(src[0]) | static_cast<uint64_t>(src[1]) << 8 |
                     static_cast<uint64_t>(src[2]) << 16 | static_cast<uint64_t>(src[3]) << 24;
        acc |= w << bits;
        bits += 32;
        ++word;
      }
      out[4 * k + lane] = static_cast<uint32_t>(acc & mask);
      acc >>= num_bits;
      bits -= num_bits;
    }
  }
  // Runs after all lanes are unpacked, because the sum follows block order, across lanes.
  if (sorted) {
    uint32_t running = offset;
    for (size_t i = 0; i < 128; ++i) out[i] = running += out[i];
  }
}

}  // namespace bitpacking_detail

namespace {

uint8_t num_bits_scalar(const uint32_t* in, bool sorted, uint32_t offset) {
  uint32_t acc = 0;
  uint32_t previous = offset;
  for (size_t i = 0; i < 128; ++i) {
    // The OR has the same top bit as the largest input: 5 | 2 = 7, 3 bits. A decreasing pair
    // wraps, so 6 then 5 forces width 32.
    acc |= sorted ? in[i] - previous : in[i];
    previous = in[i];
  }
  return static_cast<uint8_t>(32 - std::countl_zero(acc));
}

}  // namespace

bool BitPacker4x::supports(Backend backend) {
  return backend == Backend::Scalar || bitpacking_detail::sse2_available();
}

BitPacker4x::Backend BitPacker4x::best_backend() { return supports(Backend::Sse2) ? Backend::Sse2 : Backend::Scalar; }

BitPacker4x::BitPacker4x(Backend backend) : backend_(backend) {
  LUMIDEX_ASSERT(supports(backend), "bit packer: backend not supported by this processor");
}

uint8_t BitPacker4x::num_bits(std::span<const uint32_t, BLOCK_LEN> values) const {
  if (backend_ == Backend::Sse2) return bitpacking_detail::num_bits_sse2(values.data(), false, 0);
  return num_bits_scalar(values.data(), false, 0);
}

uint8_t BitPacker4x::num_bits_sorted(uint32_t offset, std::span<const uint32_t, BLOCK_LEN> values) const {
  if (backend_ == Backend::Sse2) return bitpacking_detail::num_bits_sse2(values.data(), true, offset);
  return num_bits_scalar(values.data(), true, offset);
}

size_t BitPacker4x::compress(std::span<const uint32_t, BLOCK_LEN> values, std::span<uint8_t> out,
                             uint8_t num_bits) const {
  LUMIDEX_ASSERT(num_bits <= 32 && out.size() >= compressed_block_size(num_bits), "bit packer: bad width or output");
  if (backend_ == Backend::Sse2) {
    bitpacking_detail::pack_sse2(values.data(), out.data(), num_bits, false, 0);
  } else {
    bitpacking_detail::pack_scalar(values.data(), out.data(), num_bits, false, 0);
  }
  return compressed_block_size(num_bits);
}

size_t BitPacker4x::compress_sorted(uint32_t offset, std::span<const uint32_t, BLOCK_LEN> values,
                                    std::span<uint8_t> out, uint8_t num_bits) const {
  LUMIDEX_ASSERT(num_bits <= 32 && out.size() >= compressed_block_size(num_bits), "bit packer: bad width or output");
  if (backend_ == Backend::Sse2) {
    bitpacking_detail::pack_sse2(values.data(), out.data(), num_bits, true, offset);
  } else {
    bitpacking_detail::pack_scalar(values.data(), out.data(), num_bits, true, offset);
  }
  return compressed_block_size(num_bits);
}

size_t BitPacker4x::decompress(std::span<const uint8_t> in, std::span<uint32_t, BLOCK_LEN> values,
                               uint8_t num_bits) const {
  LUMIDEX_ASSERT(num_bits <= 32 && in.size() >= compressed_block_size(num_bits), "bit packer: bad width or input");
  if (backend_ == Backend::Sse2) {
    bitpacking_detail::unpack_sse2(in.data(), values.data(), num_bits, false, 0);
  } else {
    bitpacking_detail::unpack_scalar(in.data(), values.data(), num_bits, false, 0);
  }
  return compressed_block_size(num_bits);
}

size_t BitPacker4x::decompress_sorted(uint32_t offset, std::span<const uint8_t> in,
                                      std::span<uint32_t, BLOCK_LEN> values, uint8_t num_bits) const {
  // The offset must be the one used for packing; one that is higher by 1 raises all 128 values by
  // 1.
  LUMIDEX_ASSERT(num_bits <= 32 && in.size() >= compressed_block_size(num_bits), "bit packer: bad width or input");
  if (backend_ == Backend::Sse2) {
    bitpacking_detail::unpack_sse2(in.data(), values.data(), num_bits, true, offset);
  } else {
    bitpacking_detail::unpack_scalar(in.data(), values.data(), num_bits, true, offset);
  }
  return compressed_block_size(num_bits);
}

}  // namespace lumidex
