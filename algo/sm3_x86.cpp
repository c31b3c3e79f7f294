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
// SM3_WP(j), the message words W_j and W'_j, which the rounds read from
// memory as operands of their additions. TT1 is summed into D and TT2 into
// H, whose old values are not needed after the round.
//
// What bounds the speed where instructions are cheap is the chain from E to
// the next round's E: E + (A <<< 12 + T_j), <<< 7, + (GG + H + W_j), P0.
// Everything else is kept off it:
// - the round constant is added to A <<< 12 before E, and the sum kept as it
//   is (left alone the compiler folds A <<< 12, E and the constant into one
//   three-operand address computation, slower than a plain add on E);
// - from round 16 on, GG(E, F, G) of the next round is computed from TT2
//   before P0 is complete: GG(x, y, z) = z ^ (x & (y ^ z)), and the AND
//   distributes over the terms of E' = P0(TT2), so GG' is ready one step
//   after E' instead of two. One product is hidden from the compiler, which
//   would otherwise fold them back.
#define SM3_ROUND(FF, GG_NOW, P0_NEXT, A, B, C, D, E, F, G, H, j)             \
    do {                                                                       \
        const uint32_t a12 = Rotl(A, 12);                                      \
        uint32_t ak = a12 + kRound.k[j];                                       \
        SM3_OPAQUE(ak);                                                        \
        const uint32_t ss1 = Rotl(ak + E, 7);                                  \
        D += SM3_WP(j);                                                        \
        D += FF(A, B, C);                                                      \
        D += ss1 ^ a12;                                                        \
        H += SM3_W(j);                                                         \
        H += GG_NOW(E, F, G);                                                  \
        H += ss1;                                                              \
        B = Rotl(B, 9);                                                        \
        F = Rotl(F, 19);                                                       \
        P0_NEXT(H, E, F);                                                      \
    } while (0)

#define SM3_FF0(x, y, z) ((x) ^ (y) ^ (z))
#define SM3_FF1(x, y, z) Majority(x, y, z)
#define SM3_GG0(x, y, z) ((x) ^ (y) ^ (z))
// GG of rounds 16 to 63, computed by the round before (into gg).
#define SM3_GG_CARRIED(x, y, z) (gg)

// H = P0(H), the next round's E.
#define SM3_P0(H, E, F) H = P0(H)
// The same, and gg = GG(E', F', G') of the next round, whose F' is this
// round's E and whose G' is this round's F after its rotation.
#define SM3_P0_AND_GG(H, E, F) H = P0AndNextGg(H, E, F, gg)

// FF of rounds 16 to 63, the majority of the bits: with d = x ^ y, it is
// (x & y) + (d & z), two bit-disjoint terms, and x & y = ~d & x, which BMI
// computes without a copy. Both steps are hidden from the compiler, which
// would otherwise fold ~d & x back to x & y and copy registers around it.
SM3_AVX_TARGET SM3_ALWAYS_INLINE uint32_t Majority(uint32_t x, uint32_t y, uint32_t z) {
    uint32_t d = x ^ y;
    SM3_OPAQUE(d);
    uint32_t both = ~d & x;
    SM3_OPAQUE(both);
    return both + (d & z);
}

// P0(tt2), and in gg GG(P0(tt2), f, g) of the next round. GG(x, y, z) =
// y ^ (~x & (y ^ z)); with E' = t ^ (tt2 <<< 17), t = tt2 ^ (tt2 <<< 9) and
// m = f ^ g, ~E' & m = (~(tt2 <<< 17) & m) ^ (t & m), so
// GG' = (f ^ (~(tt2 <<< 17) & m)) ^ (t & m), the first part (BMI's ANDN)
// ready as soon as the rotation.
SM3_AVX_TARGET SM3_ALWAYS_INLINE uint32_t P0AndNextGg(uint32_t tt2, uint32_t f, uint32_t g,
                                                      uint32_t& gg) {
    const uint32_t r17 = Rotl(tt2, 17);
    const uint32_t t = tt2 ^ Rotl(tt2, 9);
    uint32_t m = f ^ g;
    SM3_OPAQUE(m);
    uint32_t early = f ^ (~r17 & m);
    SM3_OPAQUE(early);
    gg = early ^ (t & m);
    return t ^ r17;
}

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

// P1 on each word: x ^ (x <<< 15) ^ (x <<< 23) = x ^ ((x ^ (x <<< 8)) <<< 15),
// where the rotation by 8 is one byte shuffle (rot8 from Rot8Shuffle).
SM3_AVX_TARGET SM3_ALWAYS_INLINE __m128i P1Lanes(__m128i x, __m128i rot8) {
    return _mm_xor_si128(x, RotlLanes<15>(_mm_xor_si128(x, _mm_shuffle_epi8(x, rot8))));
}

SM3_AVX_TARGET SM3_ALWAYS_INLINE __m128i Rot8Shuffle() {
    return _mm_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
}

// Makes the compiler forget what the schedule words hold, so that the rounds
// read them from memory as operands instead of extracting them from the
// vector registers one by one.
#define SM3_SCHEDULE_STORED(p) __asm__("" : "+m"(*reinterpret_cast<__m128i*>(p)))

// Words 4k..4k+3, x[k], from the four groups before it:
//   W_j = P1(W_j-16 ^ W_j-9 ^ (W_j-3 <<< 15)) ^ (W_j-13 <<< 7) ^ W_j-6.
// P1 is linear: with L(v) = P1(v <<< 15) = P1(v) <<< 15,
//   W_j = P1(W_j-16 ^ W_j-9) ^ (W_j-13 <<< 7) ^ W_j-6 ^ L(W_j-3),
// and the last word of the group, whose W_j-3 is the first word W_j,
// takes L(W_j) = L(first word without L(W_j-3)) ^ L(L(W_j-3)). Written so,
// only a few steps depend on x[k - 1], the group computed just before,
// which keeps the chain from group to group short: the rounds ask for a new
// group every four rounds and must not wait for it. The words go to the
// schedule with W' of the group before.
template <int K>
SM3_AVX_TARGET SM3_ALWAYS_INLINE void ExpandGroup(__m128i x[17], Schedule& s, __m128i rot8,
                                                  __m128i rot16) {
    const __m128i x4 = x[K - 4], x3 = x[K - 3], x2 = x[K - 2], x1 = x[K - 1];
    // Without x1.
    const __m128i w9 = _mm_alignr_epi8(x2, x3, 12);   // W_j-9 .. W_j-6
    const __m128i w13 = _mm_alignr_epi8(x3, x4, 12);  // W_j-13 .. W_j-10
    const __m128i q = _mm_xor_si128(P1Lanes(_mm_xor_si128(x4, w9), rot8), RotlLanes<7>(w13));
    // 0, 0, 0, and the first word without L(W_j-3).
    const __m128i first = _mm_slli_si128(_mm_xor_si128(q, _mm_srli_si128(x2, 8)), 12);
    // With x1. L(b) ^ L(first) = L(b ^ first), b being 0 where first is not.
    const __m128i d = _mm_alignr_epi8(x1, x2, 8);     // W_j-6 .. W_j-3
    const __m128i b = _mm_srli_si128(x1, 4);          // W_j-3 .. W_j-1, 0
    const __m128i b3 = _mm_slli_si128(b, 12);         // 0, 0, 0, W_j-3
    const __m128i lb = RotlLanes<15>(P1Lanes(_mm_xor_si128(b, first), rot8));
    // L(L(v)) = (v <<< 12) ^ (v <<< 28) ^ (v <<< 30) = ((v ^ (v <<< 16)) <<< 12) ^ (v <<< 30).
    const __m128i llb3 =
        _mm_xor_si128(RotlLanes<12>(_mm_xor_si128(b3, _mm_shuffle_epi8(b3, rot16))), RotlLanes<30>(b3));
    x[K] = _mm_xor_si128(_mm_xor_si128(q, d), _mm_xor_si128(lb, llb3));
    _mm_store_si128(reinterpret_cast<__m128i*>(s.w + 4 * K), x[K]);
    _mm_store_si128(reinterpret_cast<__m128i*>(s.wp + 4 * (K - 1)), _mm_xor_si128(x[K - 1], x[K]));
    SM3_SCHEDULE_STORED(s.w + 4 * K);
    SM3_SCHEDULE_STORED(s.wp + 4 * (K - 1));
}

// The sixteen big-endian words of the block, and the W' they give.
SM3_AVX_TARGET SM3_ALWAYS_INLINE void StartSchedule(const uint8_t* block, __m128i x[17],
                                                    Schedule& s) {
    const __m128i swap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    for (int k = 0; k < 4; ++k) {
        x[k] = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k)), swap);
        _mm_store_si128(reinterpret_cast<__m128i*>(s.w + 4 * k), x[k]);
        SM3_SCHEDULE_STORED(s.w + 4 * k);
    }
    for (int k = 0; k < 3; ++k) {
        _mm_store_si128(reinterpret_cast<__m128i*>(s.wp + 4 * k), _mm_xor_si128(x[k], x[k + 1]));
        SM3_SCHEDULE_STORED(s.wp + 4 * k);
    }
}

}  // namespace

// Group r of the rounds uses W' of group r, which needs x[r + 1]; x[r + 4] is
// computed before group r, three groups of rounds ahead, so that its chain
// has run by the time its words are read.
#define SM3_EXPAND_AHEAD(r)                                                    \
    if constexpr ((r) + 4 <= 16) {                                             \
        ExpandGroup<(r) + 4>(x, s, rot8, rot16);                                            \
    }

SM3_AVX_TARGET void CompressBlocksAvxBmi2(uint32_t state[8], const uint8_t* data, size_t count) {
    Schedule s;
    const __m128i rot8 = Rot8Shuffle();
    const __m128i rot16 = _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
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
