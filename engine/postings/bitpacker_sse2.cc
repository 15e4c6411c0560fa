// SSE2 kernels of BitPacker4x: one 128-bit register carries value k of the
// four lanes, so the 4-lane layout falls out of plain 32-bit vector shifts.
// One kernel per width (templates) lets every shift count be a constant.
#include <array>
#include <cstring>
#include <utility>

#include "engine/postings/bitpacker.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumidex::bitpacking_detail {

#if defined(__SSE2__)
namespace {

// The unaligned load and store forms put no alignment demand on the caller's pointers, which
// matters because the byte buffers may start anywhere.
inline __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
// The count travels in a register because n is a function argument. A count of 32 or more yields
// zero here, unlike the C++ shift operator, where it is undefined.
inline __m128i shl(__m128i v, unsigned n) { return _mm_sll_epi32(v, _mm_cvtsi32_si128(static_cast<int>(n))); }
inline __m128i shr(__m128i v, unsigned n) { return _mm_srl_epi32(v, _mm_cvtsi32_si128(static_cast<int>(n))); }

// The four differences of `current` from [previous last, c0, c1, c2].
inline __m128i deltas(__m128i current, __m128i previous) {
  // Moves each lane up by one and fills lane 0 with the last lane of `previous`. With previous
  // ending in 4 and current 5, 6, 9, 9, shifted is 4, 5, 6, 9 and the differences are 1, 1, 3, 0.
  __m128i shifted = _mm_or_si128(_mm_slli_si128(current, 4), _mm_srli_si128(previous, 12));
  return _mm_sub_epi32(current, shifted);
}

// Running sums of the four values on top of `previous`'s last value.
inline __m128i prefix_sum(__m128i v, __m128i previous) {
  // Two shifted additions replace three serial ones: 1, 1, 3, 0 becomes 1, 2, 4, 3 here and 1, 2,
  // 5, 5 on the next line. Adding a previous last value of 4 then restores 5, 6, 9, 9.
  v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
  v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
  // 0xFF copies lane 3 into all four lanes, so the other lanes of `previous` have no effect.
  return _mm_add_epi32(v, _mm_shuffle_epi32(previous, 0xFF));
}

// Reads 128 values and writes exactly 16 * B bytes, since 32 values of B bits fill B words in each
// lane. Nothing is bounds-checked here, so the caller must supply buffers of that size.
template <unsigned B, bool Sorted>
void pack(const uint32_t* in, uint8_t* out, uint32_t offset) {
  // Width 32 needs its own case because shifting a 32-bit one by 32 is undefined.
  const __m128i mask = _mm_set1_epi32(static_cast<int>(B == 32 ? 0xFFFFFFFFu : (1u << B) - 1));
  __m128i previous = _mm_set1_epi32(static_cast<int>(offset));
  __m128i acc = _mm_setzero_si128();
  unsigned bit = 0;
#pragma GCC unroll 32
  for (unsigned k = 0; k < 32; ++k) {
    __m128i v = load(in + 4 * k);
    if constexpr (Sorted) {
      __m128i d = deltas(v, previous);
      previous = v;
      v = d;
    }
    // Without the mask, bits above the width would be ORed into the values that follow in the same
    // word.
    v = _mm_and_si128(v, mask);
    acc = _mm_or_si128(acc, shl(v, bit));
    bit += B;
    if (bit >= 32) {
      store(out, acc);
      out += 16;
      bit -= 32;
      // Keeps the top `bit` bits of v, which did not fit in the stored word. At width 5, value 6
      // starts at bit 30: two bits are stored, bit becomes 3, and v shifted right by 2 starts the
      // next word.
      acc = bit ? shr(v, B - bit) : _mm_setzero_si128();
    }
  }
}

template <unsigned B, bool Sorted>
void unpack(const uint8_t* in, uint32_t* out, uint32_t offset) {
  const __m128i mask = _mm_set1_epi32(static_cast<int>(B == 32 ? 0xFFFFFFFFu : (1u << B) - 1));
  __m128i previous = _mm_set1_epi32(static_cast<int>(offset));
  __m128i current = load(in);
  in += 16;
  unsigned bit = 0;
#pragma GCC unroll 32
  for (unsigned k = 0; k < 32; ++k) {
    __m128i v = shr(current, bit);
    // The value straddles two words. At width 5 and bit 30, the low two bits come from the old
    // word and the other three from the new one, shifted left by 2; the next value then starts at
    // bit 3.
    if (bit + B > 32) {
      current = load(in);
      in += 16;
      v = _mm_or_si128(v, shl(current, 32 - bit));
      bit = bit + B - 32;
    } else if (bit + B == 32) {
      // The last value always ends on a word boundary, as 32 * B is a multiple of 32. Loading
      // again after it would read past the block's 16 * B bytes.
      if (k < 31) {
        current = load(in);
        in += 16;
      }
      bit = 0;
    } else {
      bit += B;
    }
    v = _mm_and_si128(v, mask);
    if constexpr (Sorted) {
      v = prefix_sum(v, previous);
      // The next group continues from the decoded sums, not from the raw differences.
      previous = v;
    }
    store(out + 4 * k, v);
  }
}

template <bool Sorted>
void pack_zero(const uint32_t*, uint8_t*, uint32_t) {}

template <bool Sorted>
void unpack_zero(const uint8_t*, uint32_t* out, uint32_t offset) {
  // Width 0 means that all differences are zero, so each sorted value equals the offset; no input
  // byte is read.
  __m128i v = _mm_set1_epi32(Sorted ? static_cast<int>(offset) : 0);
  for (unsigned k = 0; k < 32; ++k) store(out + 4 * k, v);
}

using PackFn = void (*)(const uint32_t*, uint8_t*, uint32_t);
using UnpackFn = void (*)(const uint8_t*, uint32_t*, uint32_t);

// Slot w holds the kernel for width w. The sequence runs from 0 to 31, hence B + 1, and width 0
// gets its own function in front.
template <bool Sorted, size_t... B>
constexpr std::array<PackFn, 33> pack_table(std::index_sequence<B...>) {
  return {pack_zero<Sorted>, pack<B + 1, Sorted>...};
}
template <bool Sorted, size_t... B>
constexpr std::array<UnpackFn, 33> unpack_table(std::index_sequence<B...>) {
  return {unpack_zero<Sorted>, unpack<B + 1, Sorted>...};
}

constexpr auto PACK = pack_table<false>(std::make_index_sequence<32>());
constexpr auto PACK_SORTED = pack_table<true>(std::make_index_sequence<32>());
constexpr auto UNPACK = unpack_table<false>(std::make_index_sequence<32>());
constexpr auto UNPACK_SORTED = unpack_table<true>(std::make_index_sequence<32>());

}  // namespace

bool sse2_available() { return __builtin_cpu_supports("sse2"); }

// num_bits indexes a table of 33 entries directly, so it must be at most 32 on entry.
void pack_sse2(const uint32_t* in, uint8_t* out, uint8_t num_bits, bool sorted, uint32_t offset) {
  (sorted ? PACK_SORTED : PACK)[num_bits](in, out, offset);
}

void unpack_sse2(const uint8_t* in, uint32_t* out, uint8_t num_bits, bool sorted, uint32_t offset) {
  (sorted ? UNPACK_SORTED : UNPACK)[num_bits](in, out, offset);
}

// ORs all values, or all differences when sorted, and measures the result: its highest set bit is
// that of the largest one, so no maximum is needed.
uint8_t num_bits_sse2(const uint32_t* in, bool sorted, uint32_t offset) {
  __m128i acc = _mm_setzero_si128();
  __m128i previous = _mm_set1_epi32(static_cast<int>(offset));
  for (unsigned k = 0; k < 32; ++k) {
    __m128i v = load(in + 4 * k);
    if (sorted) {
      __m128i d = deltas(v, previous);
      previous = v;
      v = d;
    }
    acc = _mm_or_si128(acc, v);
  }
  // Folds lanes 2 and 3 onto 0 and 1, then lane 1 onto lane 0, the only lane extracted below.
  acc = _mm_or_si128(acc, _mm_srli_si128(acc, 8));
  acc = _mm_or_si128(acc, _mm_srli_si128(acc, 4));
  return compute_num_bits(static_cast<uint32_t>(_mm_cvtsi128_si32(acc)));
}

#else  // no SSE2: the scalar backend is the only one

bool sse2_available() { return false; }
void pack_sse2(const uint32_t* in, uint8_t* out, uint8_t num_bits, bool sorted, uint32_t offset) {
  pack_scalar(in, out, num_bits, sorted, offset);
}
void unpack_sse2(const uint8_t* in, uint32_t* out, uint8_t num_bits, bool sorted, uint32_t offset) {
  unpack_scalar(in, out, num_bits, sorted, offset);
}
uint8_t num_bits_sse2(const uint32_t*, bool, uint32_t) { return 0; }

#endif

}  // namespace lumidex::bitpacking_detail
