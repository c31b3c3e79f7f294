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
#include "algo/sm3_paths.h"

#if SM3_HAVE_X86_64_PATHS

#include <immintrin.h>

#define SM3_AVX_TARGET __attribute__((target("avx,bmi,bmi2")))

namespace ck_algo {
namespace sm3_detail {
namespace {

// One round on the registers named A..H. Instead of moving the eight values
// each round, the rounds rotate the names: the next round is called with
// (D, A, B, C, H, E, F, G). The user of the macros defines SM3_W(j) and
// SM3_WP(j), the message words W_j and W'_j.
//
// What bounds the speed is the chain from E to the next round's E: E + (A <<<
// 12 + T_j), <<< 7, + (GG + H + W_j), P0. Everything else is kept off it:
// - the round constant is added to A <<< 12 before E, and the sum kept as it
//   is (left alone the compiler folds A <<< 12, E and the constant into one
//   three-operand address computation, slower than a plain add on E);
// - from round 16 on, GG(E, F, G) of the next round is computed from TT2
//   before P0 is complete: GG(x, y, z) = z ^ (x & (y ^ z)), and the AND
//   distributes over the terms of E' = P0(TT2), so GG' is ready one step
//   after E' instead of two. One product is hidden from the compiler, which
//   would otherwise fold them back.
// FF for rounds 16 to 63 is a sum of bit-disjoint terms, which joins the
// additions that follow in any order.
#define SM3_ROUND(FF, GG_NOW, P0_NEXT, A, B, C, D, E, F, G, H, j)             \
    do {                                                                       \
        const uint32_t a12 = Rotl(A, 12);                                      \
        uint32_t ak = a12 + kRound.k[j];                                       \
        SM3_OPAQUE(ak);                                                        \
        const uint32_t ss1 = Rotl(ak + E, 7);                                  \
        const uint32_t tt1 = (FF(A, B, C) + (D + SM3_WP(j))) + (ss1 ^ a12);    \
        const uint32_t tt2 = (GG_NOW(E, F, G) + (H + SM3_W(j))) + ss1;         \
        B = Rotl(B, 9);                                                        \
        D = tt1;                                                               \
        F = Rotl(F, 19);                                                       \
        P0_NEXT(tt2, E, F, H);                                                 \
    } while (0)

#define SM3_FF0(x, y, z) ((x) ^ (y) ^ (z))
#define SM3_FF1(x, y, z) (((x) & (y)) + (((x) ^ (y)) & (z)))
#define SM3_GG0(x, y, z) ((x) ^ (y) ^ (z))
// GG of rounds 16 to 63, computed by the round before (into gg).
#define SM3_GG_CARRIED(x, y, z) (gg)

// H = P0(tt2), the next round's E.
#define SM3_P0(tt2, E, F, H) H = P0(tt2)
// The same, and gg = GG(E', F', G') of the next round, whose F' is this
// round's E and whose G' is this round's F after its rotation: with
// E' = t ^ (tt2 <<< 17), t = tt2 ^ (tt2 <<< 9), GG' = G' ^ (t & m) ^
// ((tt2 <<< 17) & m) for m = F' ^ G'.
#define SM3_P0_AND_GG(tt2, E, F, H)                                            \
    do {                                                                       \
        const uint32_t r17 = Rotl(tt2, 17);                                    \
        const uint32_t t = (tt2) ^ Rotl(tt2, 9);                               \
        const uint32_t mix = (E) ^ (F);                                        \
        uint32_t early = (F) ^ (r17 & mix);                                    \
        SM3_OPAQUE(early);                                                     \
        H = t ^ r17;                                                           \
        gg = early ^ (t & mix);                                                \
    } while (0)

#define SM3_ROUND0(A, B, C, D, E, F, G, H, j) \
    SM3_ROUND(SM3_FF0, SM3_GG0, SM3_P0, A, B, C, D, E, F, G, H, j)
// Round 15: the first to hand GG to the next round.
#define SM3_ROUND15(A, B, C, D, E, F, G, H, j) \
    SM3_ROUND(SM3_FF0, SM3_GG0, SM3_P0_AND_GG, A, B, C, D, E, F, G, H, j)
#define SM3_ROUND1(A, B, C, D, E, F, G, H, j) \
    SM3_ROUND(SM3_FF1, SM3_GG_CARRIED, SM3_P0_AND_GG, A, B, C, D, E, F, G, H, j)
#define SM3_ROUND63(A, B, C, D, E, F, G, H, j) \
    SM3_ROUND(SM3_FF1, SM3_GG_CARRIED, SM3_P0, A, B, C, D, E, F, G, H, j)

#define SM3_FOUR_ROUNDS(ROUND, j)                                              \
    ROUND(A, B, C, D, E, F, G, H, (j));                                        \
    ROUND(D, A, B, C, H, E, F, G, (j) + 1);                                    \
    ROUND(C, D, A, B, G, H, E, F, (j) + 2);                                    \
    ROUND(B, C, D, A, F, G, H, E, (j) + 3)

// The 64 rounds on A..H (and gg), in sixteen groups of four; BEFORE(r) runs
// before group r (rounds 4r to 4r + 3), which is where a path computes the
// message words that are about to be needed.
#define SM3_ALL_ROUNDS(BEFORE)                                                 \
    BEFORE(0);                                                                 \
    SM3_FOUR_ROUNDS(SM3_ROUND0, 0);                                            \
    BEFORE(1);                                                                 \
    SM3_FOUR_ROUNDS(SM3_ROUND0, 4);                                            \
    BEFORE(2);                                                                 \
    SM3_FOUR_ROUNDS(SM3_ROUND0, 8);                                            \
    BEFORE(3);                                                                 \
    SM3_ROUND0(A, B, C, D, E, F, G, H, 12);                                    \
    SM3_ROUND0(D, A, B, C, H, E, F, G, 13);                                    \
    SM3_ROUND0(C, D, A, B, G, H, E, F, 14);                                    \
    SM3_ROUND15(B, C, D, A, F, G, H, E, 15);                                   \
    BEFORE(4);                                                                 \
    SM3_FOUR_ROUNDS(SM3_ROUND1, 16);                                           \
    BEFORE(5);                                                                 \
    SM3_FOUR_ROUNDS(SM3_ROUND1, 20);                                           \
    BEFORE(6);                                                                 \
    SM3_FOUR_ROUNDS(SM3_ROUND1, 24);                                           \
    BEFORE(7);                                                                 \
    SM3_FOUR_ROUNDS(SM3_ROUND1, 28);                                           \
    BEFORE(8);                                                                 \
    SM3_FOUR_ROUNDS(SM3_ROUND1, 32);                                           \
    BEFORE(9);                                                                 \
    SM3_FOUR_ROUNDS(SM3_ROUND1, 36);                                           \
    BEFORE(10);                                                                \
    SM3_FOUR_ROUNDS(SM3_ROUND1, 40);                                           \
    BEFORE(11);                                                                \
    SM3_FOUR_ROUNDS(SM3_ROUND1, 44);                                           \
    BEFORE(12);                                                                \
    SM3_FOUR_ROUNDS(SM3_ROUND1, 48);                                           \
    BEFORE(13);                                                                \
    SM3_FOUR_ROUNDS(SM3_ROUND1, 52);                                           \
    BEFORE(14);                                                                \
    SM3_FOUR_ROUNDS(SM3_ROUND1, 56);                                           \
    BEFORE(15);                                                                \
    SM3_ROUND1(A, B, C, D, E, F, G, H, 60);                                    \
    SM3_ROUND1(D, A, B, C, H, E, F, G, 61);                                    \
    SM3_ROUND1(C, D, A, B, G, H, E, F, 62);                                    \
    SM3_ROUND63(B, C, D, A, F, G, H, E, 63)

#define SM3_LOAD_STATE(state)                                                  \
    uint32_t A = (state)[0], B = (state)[1], C = (state)[2], D = (state)[3];   \
    uint32_t E = (state)[4], F = (state)[5], G = (state)[6], H = (state)[7];   \
    uint32_t gg

#define SM3_FOLD_STATE(state)                                                  \
    (state)[0] ^= A;                                                           \
    (state)[1] ^= B;                                                           \
    (state)[2] ^= C;                                                           \
    (state)[3] ^= D;                                                           \
    (state)[4] ^= E;                                                           \
    (state)[5] ^= F;                                                           \
    (state)[6] ^= G;                                                           \
    (state)[7] ^= H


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
