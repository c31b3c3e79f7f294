// The SM3 compression for 64-bit x86 processors with AVX and BMI2: the
// message schedule in 128-bit registers, four words at a time, woven into
// rounds that use BMI2 rotations. Only the functions here carry the
// instruction-set attributes; the library as a whole is built for the
// baseline processor, and algo/sm3.cpp calls this path only when the
// processor reports the extensions.
//
// Measured on the machines this was written for (where the rounds, not the
// instruction count, bound the speed): expanding two blocks at once in
// 256-bit registers made the pair slower than two single blocks, so each
// block is expanded on its own.
#include "algo/sm3_rounds.h"

#if SM3_HAVE_X86_64_PATHS

#include <immintrin.h>

#define SM3_AVX_TARGET __attribute__((target("avx,bmi,bmi2")))

namespace ck_algo {
namespace sm3_detail {
namespace {

// W_0..W_67 and W'_0..W'_63 (Stride 4 of the rounds: plain arrays).
struct alignas(16) Schedule {
    uint32_t w[17 * 4];
    uint32_t wp[16 * 4];
};

template <int N>
SM3_AVX_TARGET SM3_ALWAYS_INLINE __m128i RotlLanes(__m128i x) {
    return _mm_or_si128(_mm_slli_epi32(x, N), _mm_srli_epi32(x, 32 - N));
}

SM3_AVX_TARGET SM3_ALWAYS_INLINE __m128i Xor3(__m128i a, __m128i b, __m128i c) {
    return _mm_xor_si128(_mm_xor_si128(a, b), c);
}

// The linear map v -> (v <<< A) ^ (v <<< B) ^ (v <<< C) on each word.
template <int A, int B, int C>
SM3_AVX_TARGET SM3_ALWAYS_INLINE __m128i ThreeRotations(__m128i x) {
    return Xor3(RotlLanes<A>(x), RotlLanes<B>(x), RotlLanes<C>(x));
}

// Words 4k..4k+3, x[k], from the four groups before it:
//   W_j = P1(W_j-16 ^ W_j-9 ^ (W_j-3 <<< 15)) ^ (W_j-13 <<< 7) ^ W_j-6.
// The last word of the group needs the first, W_j. P1 is linear, so
// P1(v <<< 15) = L(v) with L(v) = (v <<< 15) ^ (v <<< 30) ^ (v <<< 6), and
// L(L(v)) = (v <<< 12) ^ (v <<< 28) ^ (v <<< 30). Written with these, only a
// few steps depend on x[k - 1], the group computed just before, which keeps
// the chain from group to group short: the rounds ask for a new group every
// four rounds and must not wait for it. The words go to the schedule with W'
// of the group before.
template <int K>
SM3_AVX_TARGET SM3_ALWAYS_INLINE void ExpandGroup(__m128i x[17], Schedule& s) {
    const __m128i x4 = x[K - 4], x3 = x[K - 3], x2 = x[K - 2], x1 = x[K - 1];
    // Without x1.
    const __m128i t = _mm_xor_si128(x4, _mm_alignr_epi8(x2, x3, 12));  // W_j-16 ^ W_j-9
    const __m128i q = _mm_xor_si128(Xor3(t, RotlLanes<15>(t), RotlLanes<23>(t)),
                                    RotlLanes<7>(_mm_alignr_epi8(x3, x4, 12)));  // W_j-13
    // The last word: L of the first word's terms without x1 (q and W_j-6).
    const __m128i first = _mm_slli_si128(_mm_xor_si128(q, _mm_srli_si128(x2, 8)), 12);
    const __m128i early = _mm_xor_si128(q, ThreeRotations<15, 30, 6>(first));
    // With x1.
    const __m128i d = _mm_alignr_epi8(x1, x2, 8);  // W_j-6 .. W_j-3
    const __m128i b = _mm_srli_si128(x1, 4);       // W_j-3 .. W_j-1, 0
    const __m128i b3 = _mm_slli_si128(b, 12);      // 0, 0, 0, W_j-3
    x[K] = _mm_xor_si128(_mm_xor_si128(early, d),
                         _mm_xor_si128(ThreeRotations<15, 30, 6>(b),
                                       ThreeRotations<12, 28, 30>(b3)));
    _mm_store_si128(reinterpret_cast<__m128i*>(s.w + 4 * K), x[K]);
    _mm_store_si128(reinterpret_cast<__m128i*>(s.wp + 4 * (K - 1)), _mm_xor_si128(x[K - 1], x[K]));
}

// The sixteen big-endian words of the block, and the W' they give.
SM3_AVX_TARGET SM3_ALWAYS_INLINE void StartSchedule(const uint8_t* block, __m128i x[17],
                                                    Schedule& s) {
    const __m128i swap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    for (int k = 0; k < 4; ++k) {
        x[k] = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k)), swap);
        _mm_store_si128(reinterpret_cast<__m128i*>(s.w + 4 * k), x[k]);
    }
    for (int k = 0; k < 3; ++k) {
        _mm_store_si128(reinterpret_cast<__m128i*>(s.wp + 4 * k), _mm_xor_si128(x[k], x[k + 1]));
    }
}

}  // namespace

// Group r of the rounds uses W' of group r, which needs x[r + 1]; x[r + 4] is
// computed before group r, three groups of rounds ahead, so that its chain
// has run by the time its words are read.
#define SM3_EXPAND_AHEAD(r)                                                    \
    if constexpr ((r) + 4 <= 16) {                                             \
        ExpandGroup<(r) + 4>(x, s);                                            \
    }

SM3_AVX_TARGET void CompressBlocksAvxBmi2(uint32_t state[8], const uint8_t* data, size_t count) {
    Schedule s;
    const uint32_t* const w = s.w;
    const uint32_t* const wp = s.wp;
#define SM3_W(j) w[j]
#define SM3_WP(j) wp[j]
    for (; count != 0; --count, data += 64) {
        __m128i x[17];
        StartSchedule(data, x, s);
        SM3_LOAD_STATE(state);
        SM3_ALL_ROUNDS(SM3_EXPAND_AHEAD);
        SM3_FOLD_STATE(state);
    }
#undef SM3_W
#undef SM3_WP
}

#undef SM3_EXPAND_AHEAD

bool CpuHasAvxBmi2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2");
}

}  // namespace sm3_detail
}  // namespace ck_algo

#endif  // SM3_HAVE_X86_64_PATHS
