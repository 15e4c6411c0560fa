// BitPacker4x: 128 unsigned 32-bit values packed with one bit width b (0..32).
//
// The 4-lane layout:
//   - value v(4k + L) is value k of lane L (L = 0..3, k = 0..31);
//   - each lane is a stream of 32 * b bits, value k at bits k*b .. k*b+b-1,
//     least significant bit first, cut into b 32-bit words (a value may
//     straddle two words);
//   - the output is b groups of 16 bytes; group w is word w of lanes 0, 1, 2,
//     3, each u32 little-endian. 16 * b bytes in all; width 0 takes no bytes.
//
// The sorted variant packs the differences v(i) - v(i-1), v(-1) being a given
// offset, and unpacking adds them back up from the same offset.
//
// Two backends produce identical bytes: SSE2 (one 128-bit register holds one
// value of each lane) and portable scalar code. The default picks SSE2 when the
// processor has it. Bits of a value above the width are dropped.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace lumidex {

class BitPacker4x {
 public:
  static constexpr size_t BLOCK_LEN = 128;

  enum class Backend { Scalar, Sse2 };

  // The backend the processor supports best.
  static Backend best_backend();
  static bool supports(Backend backend);

  // REQUIRES: supports(backend).
  explicit BitPacker4x(Backend backend = best_backend());
  Backend backend() const { return backend_; }

  static constexpr size_t compressed_block_size(uint8_t num_bits) { return 16 * static_cast<size_t>(num_bits); }

  // Number of bits of the largest value (32 - leading zeros of the OR; 0 if all are 0).
  uint8_t num_bits(std::span<const uint32_t, BLOCK_LEN> values) const;
  // The same, of the differences from `offset` (the values must not decrease).
  uint8_t num_bits_sorted(uint32_t offset, std::span<const uint32_t, BLOCK_LEN> values) const;

  // Pack into the first 16 * num_bits bytes of `out`; returns that count.
  // REQUIRES: num_bits <= 32 and out.size() >= 16 * num_bits.
  size_t compress(std::span<const uint32_t, BLOCK_LEN> values, std::span<uint8_t> out, uint8_t num_bits) const;
  size_t compress_sorted(uint32_t offset, std::span<const uint32_t, BLOCK_LEN> values, std::span<uint8_t> out,
                         uint8_t num_bits) const;

  // Unpack from the first 16 * num_bits bytes of `in`; returns that count.
  // REQUIRES: num_bits <= 32 and in.size() >= 16 * num_bits.
  size_t decompress(std::span<const uint8_t> in, std::span<uint32_t, BLOCK_LEN> values, uint8_t num_bits) const;
  size_t decompress_sorted(uint32_t offset, std::span<const uint8_t> in, std::span<uint32_t, BLOCK_LEN> values,
                           uint8_t num_bits) const;

 private:
  Backend backend_;
};

// Number of bits of `value`: 0 for 0, else 32 - leading zeros.
constexpr uint8_t compute_num_bits(uint32_t value) { return static_cast<uint8_t>(std::bit_width(value)); }

namespace bitpacking_detail {
// One backend's kernels; `in`/`out` hold 128 values or 16 * num_bits bytes.
void pack_scalar(const uint32_t* in, uint8_t* out, uint8_t num_bits, bool sorted, uint32_t offset);
void unpack_scalar(const uint8_t* in, uint32_t* out, uint8_t num_bits, bool sorted, uint32_t offset);
bool sse2_available();
void pack_sse2(const uint32_t* in, uint8_t* out, uint8_t num_bits, bool sorted, uint32_t offset);
void unpack_sse2(const uint8_t* in, uint32_t* out, uint8_t num_bits, bool sorted, uint32_t offset);
uint8_t num_bits_sse2(const uint32_t* in, bool sorted, uint32_t offset);
}  // namespace bitpacking_detail

}  // namespace lumidex
