#include "lib/options/task_number_seed.hpp"

#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#define SOLVER_FNV_VECTOR 1
#endif

namespace solver::engine {

// The byte step h <- (h ^ b) * P touches only the low byte with the xor, so
//   h ^ b = h + d  with  d = (l ^ b) - l = b - 2 (l & b),  l = h mod 256,
// and after a run of N bytes  h_N = h_0 * P^N + sum_n d_n * P^(N-n+1)  (mod 2^64): a dot product
// of small numbers with fixed powers of P, once the low bytes are known. The low byte runs alone,
// l' = ((l ^ b) * 0xb3) mod 256, and bit k of it depends only on bits 0..k of l and b: bit k of
// l_n is bit k of l_(n-1) xor a value known from the lower bits, so each bit over a run is a
// prefix XOR. The vector path takes 256 bytes at a time in eight registers, turns them into
// eight bit planes with one 8x8 bit transpose per byte column, works the planes out one after
// another (adding the shifted copies of y = l ^ b for the multiply by 0xb3 one column at a
// time), turns the planes of l & b back into bytes with the same transpose and adds the dot
// product in 16-bit limbs.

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
constexpr size_t kTile = 256;    // bytes in the eight registers of one transpose
constexpr size_t kTiles = kBlock / kTile;

constexpr uint64_t powerOfPrime(size_t exponent) {
  uint64_t power = 1;
  for (size_t i = 0; i < exponent; ++i) power *= kFnvPrime;
  return power;
}

constexpr uint64_t kPrimeToBlock = powerOfPrime(kBlock);

// The block position of 16-bit lane `lane` of the values that the byte unpack `half` (0 low,
// 1 high) makes from register `row` of tile `tile`.
constexpr size_t positionOf(size_t tile, size_t row, size_t half, size_t lane) {
  return kTile * tile + 32 * row + 16 * (lane / 8) + 8 * half + lane % 8;
}

// P^(kBlock - j) for the byte at j, in four signed 16-bit limbs for the 16-bit multiply-add.
struct Weights {
  alignas(32) int16_t limbs[kTiles][8][2][4][16];
};

constexpr Weights makeWeights() {
  uint64_t powers[kBlock + 1] = {1};
  for (size_t e = 1; e <= kBlock; ++e) powers[e] = powers[e - 1] * kFnvPrime;
  Weights weights{};
  for (size_t tile = 0; tile < kTiles; ++tile) {
    for (size_t row = 0; row < 8; ++row) {
      for (size_t half = 0; half < 2; ++half) {
        for (size_t lane = 0; lane < 16; ++lane) {
          uint64_t rest = powers[kBlock - positionOf(tile, row, half, lane)];
          for (size_t limb = 0; limb < 4; ++limb) {
            const auto low = static_cast<int16_t>(static_cast<uint16_t>(rest & 0xffff));
            rest = (rest - static_cast<uint64_t>(static_cast<int64_t>(low))) >> 16;
            weights.limbs[tile][row][half][limb][lane] = low;
          }
        }
      }
    }
  }
  return weights;
}

constexpr Weights kWeights = makeWeights();

#define SOLVER_FNV_TARGET __attribute__((target("avx2,pclmul")))

// Swaps bit i + S of `a` with bit i of `b` in every byte, for the bits i that `mask` selects.
template <int S> SOLVER_FNV_TARGET inline void swapBits(__m256i& a, __m256i& b, __m256i mask) {
  const __m256i t = _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi64(a, S), b), mask);
  b = _mm256_xor_si256(b, t);
  a = _mm256_xor_si256(a, _mm256_slli_epi64(t, S));
}

// Bit k of byte j of x[r] goes to bit r of byte j of x[k]: eight bytes turned into eight bit
// planes and back.
SOLVER_FNV_TARGET inline void transpose(__m256i (&x)[8]) {
  const __m256i nibbles = _mm256_set1_epi8(0x0f);
  const __m256i pairs = _mm256_set1_epi8(0x33);
  const __m256i bits = _mm256_set1_epi8(0x55);
  for (int i = 0; i < 4; ++i) swapBits<4>(x[i], x[i + 4], nibbles);
  for (const int i : {0, 1, 4, 5}) swapBits<2>(x[i], x[i + 2], pairs);
  for (const int i : {0, 2, 4, 6}) swapBits<1>(x[i], x[i + 1], bits);
}

// A plane holds the byte at 32 r + j of the tile in bit r of byte j. Its prefix XOR in byte
// order: along the bytes of each bit row first, then the rows before, then `carry`, the bit
// before the tile (byte 0 all set or all clear; left as the bit before the next tile).
SOLVER_FNV_TARGET inline __m256i prefixXor(__m256i t, __m128i& carry) {
  // Within each 128-bit lane: byte j becomes the XOR of bytes 0..j, within each 64-bit word
  // first, then the high word takes the low one's last byte.
  __m256i x = _mm256_xor_si256(t, _mm256_slli_epi64(t, 8));
  x = _mm256_xor_si256(x, _mm256_slli_epi64(x, 16));
  x = _mm256_xor_si256(x, _mm256_slli_epi64(x, 32));
  const __m256i lastOfLow =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 7, 7, 7, 7, 7, 7, 7, 7, -1, -1, -1, -1, -1,
                       -1, -1, -1, 7, 7, 7, 7, 7, 7, 7, 7);
  x = _mm256_xor_si256(x, _mm256_shuffle_epi8(x, lastOfLow));
  // Each lane's last byte: the XOR of its bit rows. The second lane takes the first's.
  const __m256i laneTotals = _mm256_shuffle_epi8(x, _mm256_set1_epi8(15));
  x = _mm256_xor_si256(x, _mm256_permute2x128_si256(laneTotals, laneTotals, 0x08));
  const __m128i rows =
      _mm_xor_si128(_mm256_castsi256_si128(laneTotals), _mm256_extracti128_si256(laneTotals, 1));
  // Bit r of byte 0: the XOR of the rows before r, then the carry into every row.
  const __m128i before = _mm_clmulepi64_si128(rows, _mm_cvtsi32_si128(0xfe), 0x00);
  const __m128i into = _mm_xor_si128(before, carry);
  carry = _mm_cmpgt_epi8(_mm_setzero_si128(), _mm_xor_si128(into, rows));
  return _mm256_xor_si256(x, _mm256_broadcastb_epi8(into));
}

SOLVER_FNV_TARGET inline void fullAdd(__m256i a, __m256i b, __m256i c, __m256i& sum,
                                      __m256i& carryOut) {
  const __m256i ab = _mm256_xor_si256(a, b);
  sum = _mm256_xor_si256(ab, c);
  carryOut = _mm256_or_si256(_mm256_and_si256(a, b), _mm256_and_si256(ab, c));
}

SOLVER_FNV_TARGET inline int64_t sumLanes(__m256i v) {
  const __m256i wide = _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(v)),
                                        _mm256_cvtepi32_epi64(_mm256_extracti128_si256(v, 1)));
  const __m128i half =
      _mm_add_epi64(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
  return _mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1);
}

// A block's bit planes, per tile: the bytes', y = l ^ b's, and the carries between columns of
// the multiply by 0xb3 that the next plane takes. The tiles go through each plane in turn, so
// that only the carry of the low byte runs from one to the next.
struct Planes {
  __m256i b[kTiles][8];
  __m256i y[kTiles][8];
  __m256i carries[kTiles][4];
};

// Plane k of y: l_k = prefix XOR of b_k ^ s, y_k = l_k ^ s, where s is bit k of (y mod 2^k) *
// 0xb3. 0xb3 has bits 0, 1, 4, 5 and 7, so column k of y * 0xb3 adds y_k, y_(k-1), y_(k-4),
// y_(k-5), y_(k-7) and the carries of column k-1; all but y_k are known before plane k.
template <int K> SOLVER_FNV_TARGET inline void planePass(Planes& planes, __m128i& carry) {
  for (size_t t = 0; t < kTiles; ++t) {
    const __m256i* y = planes.y[t];
    __m256i* c = planes.carries[t];
    const __m256i b = planes.b[t][K];
    const auto plane = [&](__m256i lower) SOLVER_FNV_TARGET {
      const __m256i out = _mm256_xor_si256(prefixXor(_mm256_xor_si256(b, lower), carry), lower);
      planes.y[t][K] = out;
      return out;
    };
    __m256i s, s1, s2, out;
    if constexpr (K == 0) {
      plane(_mm256_setzero_si256());
    } else if constexpr (K == 1) {
      c[0] = _mm256_and_si256(plane(y[0]), y[0]);
    } else if constexpr (K == 2) {
      s = _mm256_xor_si256(y[1], c[0]);
      const __m256i c3a = _mm256_and_si256(y[1], c[0]);
      c[1] = _mm256_and_si256(plane(s), s);
      c[0] = c3a;
    } else if constexpr (K == 3) {
      fullAdd(y[2], c[0], c[1], s, out);
      c[1] = _mm256_and_si256(plane(s), s);
      c[0] = out;
    } else if constexpr (K == 4) {
      fullAdd(y[3], y[0], c[0], s1, out);
      s = _mm256_xor_si256(s1, c[1]);
      const __m256i c5b = _mm256_and_si256(s1, c[1]);
      c[2] = _mm256_and_si256(plane(s), s);
      c[0] = out;
      c[1] = c5b;
    } else if constexpr (K == 5) {
      __m256i c6a;
      fullAdd(y[4], y[1], y[0], s1, c6a);
      fullAdd(c[0], c[1], c[2], s2, out);
      s = _mm256_xor_si256(s1, s2);
      const __m256i c6c = _mm256_and_si256(s1, s2);
      c[3] = _mm256_and_si256(plane(s), s);
      c[0] = c6a;
      c[1] = out;
      c[2] = c6c;
    } else if constexpr (K == 6) {
      __m256i c7a, c7b;
      fullAdd(y[5], y[2], y[1], s1, c7a);
      fullAdd(c[0], c[1], c[2], s2, c7b);
      fullAdd(s1, s2, c[3], s, out);
      c[3] = _mm256_and_si256(plane(s), s);
      c[0] = c7a;
      c[1] = c7b;
      c[2] = out;
    } else {
      s = _mm256_xor_si256(_mm256_xor_si256(y[6], y[3]), _mm256_xor_si256(y[2], y[0]));
      s = _mm256_xor_si256(
          s, _mm256_xor_si256(_mm256_xor_si256(c[0], c[1]), _mm256_xor_si256(c[2], c[3])));
      plane(s);
    }
  }
}

// Adds d = b - 2 (l & b) of tile `t`, times the weights' limbs, to the limb sums `acc`.
SOLVER_FNV_TARGET inline void addTile(const Planes& planes, const unsigned char* data, size_t t,
                                      __m256i (&acc)[4]) {
  __m256i both[8];  // l & b = b & ~y, back to bytes beside the input bytes
  for (size_t k = 0; k < 8; ++k) both[k] = _mm256_andnot_si256(planes.y[t][k], planes.b[t][k]);
  transpose(both);
  const __m256i oneMinusTwo = _mm256_set1_epi16(static_cast<int16_t>(0xfe01));
  const auto& limbs = kWeights.limbs[t];
  for (size_t r = 0; r < 8; ++r) {
    const __m256i bytes =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + kTile * t + 32 * r));
    const __m256i low = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(bytes, both[r]), oneMinusTwo);
    const __m256i high = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(bytes, both[r]), oneMinusTwo);
    for (size_t limb = 0; limb < 4; ++limb) {
      const __m256i e = _mm256_madd_epi16(
          low, _mm256_load_si256(reinterpret_cast<const __m256i*>(limbs[r][0][limb])));
      const __m256i o = _mm256_madd_epi16(
          high, _mm256_load_si256(reinterpret_cast<const __m256i*>(limbs[r][1][limb])));
      acc[limb] = _mm256_add_epi32(acc[limb], _mm256_add_epi32(e, o));
    }
  }
}

SOLVER_FNV_TARGET uint64_t mixBlocks(uint64_t hash, const unsigned char* data, size_t blocks) {
  Planes planes;
  for (; blocks > 0; --blocks, data += kBlock) {
    for (size_t t = 0; t < kTiles; ++t) {
      __m256i* b = planes.b[t];
      for (size_t r = 0; r < 8; ++r) {
        b[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + kTile * t + 32 * r));
      }
      transpose(planes.b[t]);
    }
    __m128i carry[8];
    for (size_t k = 0; k < 8; ++k) {
      carry[k] = _mm_set1_epi8(static_cast<char>(0 - ((hash >> k) & 1)));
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
    for (size_t t = 0; t < kTiles; ++t) addTile(planes, data, t, acc);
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
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul");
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
