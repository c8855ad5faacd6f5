#include "lib/engine/task_number_seed.hpp"

#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#define SOLVER_FNV_VECTOR 1
#endif

namespace solver::engine {

// The byte step h <- (h ^ b) * P touches only the low byte with the xor, so
//   h ^ b = h + d  with  d = (l ^ b) - l,  l = h mod 256,
// and after a run of N bytes  h_N = h_0 * P^N + sum_n d_n * P^(N-n+1)  (mod 2^64): a dot product
// of small numbers with fixed powers of P, once the low bytes are known. The low byte runs alone,
// l' = ((l ^ b) * 0xb3) mod 256, and bit k of it depends only on bits 0..k of l and b: bit k of
// l_n is bit k of l_(n-1) xor a value known from the lower bits, so each bit over a run is a
// prefix XOR. The vector path splits each 1 KiB block into eight bit planes (64-bit words, four
// to a vector), works them out one plane after another, adding the shifted copies of y = l ^ b
// for the multiply by 0xb3 one column at a time, and turns the planes back into bytes for the
// dot product.

uint64_t fnv_detail::Fnv1a64Bytes(uint64_t hash, std::string_view text) {
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= kFnvPrime;
  }
  return hash;
}

#if SOLVER_FNV_VECTOR

// Named apart, as batched builds compile this file with others.
namespace fnv_vector {
namespace {

constexpr size_t kBlock = 1024;  // bytes per dot product; its 32-bit sums cannot overflow
constexpr size_t kWords = kBlock / 64;
constexpr size_t kGroups = kWords / 4;

constexpr uint64_t powerOfPrime(size_t exponent) {
  uint64_t power = 1;
  for (size_t i = 0; i < exponent; ++i) power *= kFnvPrime;
  return power;
}

constexpr uint64_t kPrimeToBlock = powerOfPrime(kBlock);

// Where the planes-to-bytes step puts byte `index` (0..31) of its output `r` for group `group`.
constexpr size_t positionOf(size_t group, size_t r, size_t index) {
  const size_t word = 4 * group + r / 4 + (index >= 16 ? 2 : 0);
  return 64 * word + 16 * (r % 4) + index % 16;
}

// P^(kBlock - j) for the byte at j, in four signed 16-bit limbs for the 16-bit multiply-add, in
// the order the bytes come out: per group and output, the even bytes' limbs, then the odd ones'.
struct Weights {
  alignas(32) int16_t limbs[kGroups][8][2][4][16];
};

constexpr Weights makeWeights() {
  uint64_t powers[kBlock + 1] = {1};
  for (size_t e = 1; e <= kBlock; ++e) powers[e] = powers[e - 1] * kFnvPrime;
  Weights weights{};
  for (size_t group = 0; group < kGroups; ++group) {
    for (size_t r = 0; r < 8; ++r) {
      for (size_t index = 0; index < 32; ++index) {
        uint64_t rest = powers[kBlock - positionOf(group, r, index)];
        for (size_t limb = 0; limb < 4; ++limb) {
          const auto low = static_cast<int16_t>(static_cast<uint16_t>(rest & 0xffff));
          rest = (rest - static_cast<uint64_t>(static_cast<int64_t>(low))) >> 16;
          // word t of a lane's 16-bit values is its byte 2t (even) or 2t + 1 (odd)
          const size_t lane = index / 16, inLane = index % 16;
          weights.limbs[group][r][inLane % 2][limb][8 * lane + inLane / 2] = low;
        }
      }
    }
  }
  return weights;
}

constexpr Weights kWeights = makeWeights();

#define SOLVER_FNV_TARGET __attribute__((target("avx2")))

SOLVER_FNV_TARGET inline __m256i prefixXor(__m256i x) {
  x = _mm256_xor_si256(x, _mm256_slli_epi64(x, 1));
  x = _mm256_xor_si256(x, _mm256_slli_epi64(x, 2));
  x = _mm256_xor_si256(x, _mm256_slli_epi64(x, 4));
  x = _mm256_xor_si256(x, _mm256_slli_epi64(x, 8));
  x = _mm256_xor_si256(x, _mm256_slli_epi64(x, 16));
  return _mm256_xor_si256(x, _mm256_slli_epi64(x, 32));
}

// Shifts the four 64-bit words up by one word, a zero coming in.
SOLVER_FNV_TARGET inline __m256i shiftWord(__m256i x) {
  return _mm256_blend_epi32(_mm256_permute4x64_epi64(x, 0x90), _mm256_setzero_si256(), 0x03);
}

// Plane k of four consecutive words: l_k = l_k(previous byte) ^ b_k ^ s, y_k = l_k ^ s, where s
// is bit k of (y mod 2^k) * 0xb3. `carry` holds bit k of the low byte before the four words, in
// all bits.
SOLVER_FNV_TARGET inline __m256i plane(__m256i bytesBit, __m256i lower, __m256i& carry) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i inWord = prefixXor(_mm256_xor_si256(bytesBit, lower));
  // Each word's bit 63 is the XOR of its bits; the words before it flip it by theirs.
  const __m256i parity = _mm256_cmpgt_epi64(zero, inWord);
  __m256i before = shiftWord(parity);
  before = _mm256_xor_si256(before, shiftWord(before));
  before = _mm256_xor_si256(before, _mm256_permute2x128_si256(before, before, 0x08));
  const __m256i low = _mm256_xor_si256(inWord, _mm256_xor_si256(before, carry));
  carry = _mm256_cmpgt_epi64(zero, _mm256_permute4x64_epi64(low, 0xFF));
  return _mm256_xor_si256(low, lower);
}

SOLVER_FNV_TARGET inline void fullAdd(__m256i a, __m256i b, __m256i c, __m256i& sum,
                                      __m256i& carryOut) {
  const __m256i ab = _mm256_xor_si256(a, b);
  sum = _mm256_xor_si256(ab, c);
  carryOut = _mm256_or_si256(_mm256_and_si256(a, b), _mm256_and_si256(ab, c));
}

// The bit planes of a block, four words to a vector: the bytes', y = l ^ b's, and the carries
// between columns of the multiply by 0xb3 that the next plane takes.
struct Planes {
  alignas(32) uint32_t b[8][2 * kWords];  // word w is halves 2w (low) and 2w + 1
  __m256i y[8][kGroups];
  __m256i carries[kGroups][4];
};

// Plane k of y over the block. 0xb3 has bits 0, 1, 4, 5 and 7, so column k of y * 0xb3 adds
// y_k, y_(k-1), y_(k-4), y_(k-5), y_(k-7) and the carries of column k-1; all but y_k are known
// before plane k.
template <int K> SOLVER_FNV_TARGET inline void planePass(Planes& planes, __m256i& carry) {
  for (size_t g = 0; g < kGroups; ++g) {
    __m256i* c = planes.carries[g];
    const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(&planes.b[K][8 * g]));
    const auto& y = planes.y;
    __m256i s, s1, s2, out;
    if constexpr (K == 0) {
      planes.y[0][g] = plane(b, _mm256_setzero_si256(), carry);
    } else if constexpr (K == 1) {
      const __m256i y1 = plane(b, y[0][g], carry);
      planes.y[1][g] = y1;
      c[0] = _mm256_and_si256(y1, y[0][g]);
    } else if constexpr (K == 2) {
      s = _mm256_xor_si256(y[1][g], c[0]);
      const __m256i c3a = _mm256_and_si256(y[1][g], c[0]);
      const __m256i y2 = plane(b, s, carry);
      planes.y[2][g] = y2;
      c[0] = c3a;
      c[1] = _mm256_and_si256(y2, s);
    } else if constexpr (K == 3) {
      fullAdd(y[2][g], c[0], c[1], s, out);
      const __m256i y3 = plane(b, s, carry);
      planes.y[3][g] = y3;
      c[0] = out;
      c[1] = _mm256_and_si256(y3, s);
    } else if constexpr (K == 4) {
      fullAdd(y[3][g], y[0][g], c[0], s1, out);
      s = _mm256_xor_si256(s1, c[1]);
      const __m256i c5b = _mm256_and_si256(s1, c[1]);
      const __m256i y4 = plane(b, s, carry);
      planes.y[4][g] = y4;
      c[0] = out;
      c[1] = c5b;
      c[2] = _mm256_and_si256(y4, s);
    } else if constexpr (K == 5) {
      __m256i c6a;
      fullAdd(y[4][g], y[1][g], y[0][g], s1, c6a);
      fullAdd(c[0], c[1], c[2], s2, out);
      s = _mm256_xor_si256(s1, s2);
      const __m256i c6c = _mm256_and_si256(s1, s2);
      const __m256i y5 = plane(b, s, carry);
      planes.y[5][g] = y5;
      c[0] = c6a;
      c[1] = out;
      c[2] = c6c;
      c[3] = _mm256_and_si256(y5, s);
    } else if constexpr (K == 6) {
      __m256i c7a, c7b;
      fullAdd(y[5][g], y[2][g], y[1][g], s1, c7a);
      fullAdd(c[0], c[1], c[2], s2, c7b);
      fullAdd(s1, s2, c[3], s, out);
      const __m256i y6 = plane(b, s, carry);
      planes.y[6][g] = y6;
      c[0] = c7a;
      c[1] = c7b;
      c[2] = out;
      c[3] = _mm256_and_si256(y6, s);
    } else {
      s = _mm256_xor_si256(_mm256_xor_si256(y[6][g], y[3][g]), _mm256_xor_si256(y[2][g], y[0][g]));
      s = _mm256_xor_si256(
          s, _mm256_xor_si256(_mm256_xor_si256(c[0], c[1]), _mm256_xor_si256(c[2], c[3])));
      planes.y[7][g] = plane(b, s, carry);
    }
  }
}

// Transposes the 8x8 bit matrix in each 64-bit lane (byte r, bit c <-> byte c, bit r).
SOLVER_FNV_TARGET inline __m256i transposeBits(__m256i x) {
  __m256i t = _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi64(x, 7)),
                               _mm256_set1_epi64x(0x00AA00AA00AA00AAll));
  x = _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_slli_epi64(t, 7)));
  t = _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi64(x, 14)),
                       _mm256_set1_epi64x(0x0000CCCC0000CCCCll));
  x = _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_slli_epi64(t, 14)));
  t = _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi64(x, 28)),
                       _mm256_set1_epi64x(0x00000000F0F0F0F0ll));
  return _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_slli_epi64(t, 28)));
}

SOLVER_FNV_TARGET inline int64_t sumLanes(__m256i v) {
  const __m256i wide = _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(v)),
                                        _mm256_cvtepi32_epi64(_mm256_extracti128_si256(v, 1)));
  const __m128i half =
      _mm_add_epi64(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
  return _mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1);
}

// Adds d = y - l, times the weights' limbs, for output `r` of group `group`: 8-byte rows of the
// planes (a byte per plane) turned into bytes by the bit transpose.
SOLVER_FNV_TARGET inline void addOutput(__m256i rows, const unsigned char* data, size_t group,
                                        size_t r, __m256i (&acc)[4]) {
  const __m256i y = transposeBits(rows);
  const unsigned char* first = data + positionOf(group, r, 0);
  const unsigned char* second = data + positionOf(group, r, 16);
  const __m256i bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(second),
                                            reinterpret_cast<const __m128i*>(first));
  const __m256i low = _mm256_xor_si256(y, bytes);  // the low byte before each byte
  const __m256i mask = _mm256_set1_epi16(0xff);
  const __m256i even = _mm256_sub_epi16(_mm256_and_si256(y, mask), _mm256_and_si256(low, mask));
  const __m256i odd = _mm256_sub_epi16(_mm256_srli_epi16(y, 8), _mm256_srli_epi16(low, 8));
  const auto& limbs = kWeights.limbs[group][r];
  for (size_t limb = 0; limb < 4; ++limb) {
    const __m256i e = _mm256_madd_epi16(
        even, _mm256_load_si256(reinterpret_cast<const __m256i*>(limbs[0][limb])));
    const __m256i o =
        _mm256_madd_epi16(odd, _mm256_load_si256(reinterpret_cast<const __m256i*>(limbs[1][limb])));
    acc[limb] = _mm256_add_epi32(acc[limb], _mm256_add_epi32(e, o));
  }
}

SOLVER_FNV_TARGET uint64_t mixBlocks(uint64_t hash, const unsigned char* data, size_t blocks) {
  Planes planes;
  for (; blocks > 0; --blocks, data += kBlock) {
    for (size_t w = 0; w < kWords; ++w) {
      __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 64 * w));
      __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 64 * w + 32));
      for (size_t k = 8; k-- > 0;) {  // the top bit first, then each lower one shifted up
        planes.b[k][2 * w] = static_cast<uint32_t>(_mm256_movemask_epi8(a0));
        planes.b[k][2 * w + 1] = static_cast<uint32_t>(_mm256_movemask_epi8(a1));
        a0 = _mm256_add_epi8(a0, a0);
        a1 = _mm256_add_epi8(a1, a1);
      }
    }
    __m256i carry[8];
    for (size_t k = 0; k < 8; ++k) {
      carry[k] = _mm256_set1_epi64x(static_cast<long long>(0 - ((hash >> k) & 1)));
    }
    planePass<0>(planes, carry[0]);
    planePass<1>(planes, carry[1]);
    planePass<2>(planes, carry[2]);
    planePass<3>(planes, carry[3]);
    planePass<4>(planes, carry[4]);
    planePass<5>(planes, carry[5]);
    planePass<6>(planes, carry[6]);
    planePass<7>(planes, carry[7]);
    __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                      _mm256_setzero_si256()};
    for (size_t g = 0; g < kGroups; ++g) {
      // A byte transpose: for each word, the rows of 8 bytes with byte k from plane k.
      __m256i pairs[8];
      for (size_t k = 0; k < 8; k += 2) {
        pairs[k] = _mm256_unpacklo_epi8(planes.y[k][g], planes.y[k + 1][g]);
        pairs[k + 1] = _mm256_unpackhi_epi8(planes.y[k][g], planes.y[k + 1][g]);
      }
      for (size_t half = 0; half < 2; ++half) {  // words 0 and 2, then 1 and 3
        const __m256i q03lo = _mm256_unpacklo_epi16(pairs[half], pairs[2 + half]);
        const __m256i q03hi = _mm256_unpackhi_epi16(pairs[half], pairs[2 + half]);
        const __m256i q47lo = _mm256_unpacklo_epi16(pairs[4 + half], pairs[6 + half]);
        const __m256i q47hi = _mm256_unpackhi_epi16(pairs[4 + half], pairs[6 + half]);
        const size_t r = 4 * half;
        addOutput(_mm256_unpacklo_epi32(q03lo, q47lo), data, g, r, acc);
        addOutput(_mm256_unpackhi_epi32(q03lo, q47lo), data, g, r + 1, acc);
        addOutput(_mm256_unpacklo_epi32(q03hi, q47hi), data, g, r + 2, acc);
        addOutput(_mm256_unpackhi_epi32(q03hi, q47hi), data, g, r + 3, acc);
      }
    }
    const uint64_t sum = static_cast<uint64_t>(sumLanes(acc[0])) +
                         (static_cast<uint64_t>(sumLanes(acc[1])) << 16) +
                         (static_cast<uint64_t>(sumLanes(acc[2])) << 32) +
                         (static_cast<uint64_t>(sumLanes(acc[3])) << 48);
    hash = hash * kPrimeToBlock + sum;
  }
  return hash;
}

}  // namespace
}  // namespace fnv_vector

bool fnv_detail::HasVectorPath() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
  }();
  return has;
}

uint64_t fnv_detail::Fnv1a64Vector(uint64_t hash, std::string_view text) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const size_t blocks = text.size() / fnv_vector::kBlock;
  hash = fnv_vector::mixBlocks(hash, data, blocks);
  return Fnv1a64Bytes(hash, text.substr(blocks * fnv_vector::kBlock));
}

uint64_t Fnv1a64(uint64_t hash, std::string_view text) {
  if (text.size() >= fnv_vector::kBlock && fnv_detail::HasVectorPath()) {
    return fnv_detail::Fnv1a64Vector(hash, text);
  }
  return fnv_detail::Fnv1a64Bytes(hash, text);
}

#else

bool fnv_detail::HasVectorPath() { return false; }

uint64_t fnv_detail::Fnv1a64Vector(uint64_t hash, std::string_view text) {
  return Fnv1a64Bytes(hash, text);
}

uint64_t Fnv1a64(uint64_t hash, std::string_view text) {
  return fnv_detail::Fnv1a64Bytes(hash, text);
}

#endif

}  // namespace solver::engine

#undef SOLVER_FNV_TARGET
#undef SOLVER_FNV_VECTOR
