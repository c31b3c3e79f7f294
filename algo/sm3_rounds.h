// The pieces of the SM3 compression shared by its paths (algo/sm3.cpp and
// algo/sm3_x86.cpp): the round constants, the rotations and the 64 rounds.
// Each path supplies the message words and compiles the rounds with its own
// instruction set. Internal to those two files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ck_algo {
namespace sm3_detail {

#if defined(__GNUC__)
#define SM3_ALWAYS_INLINE inline __attribute__((always_inline))
// Makes the compiler forget what it knows about x: it must keep x in a
// register as computed instead of merging it into a later expression.
#define SM3_OPAQUE(x) __asm__("" : "+r"(x))
#else
#define SM3_ALWAYS_INLINE inline
#define SM3_OPAQUE(x) ((void)0)
#endif

constexpr uint32_t Rotl(uint32_t x, unsigned n) {
    return n % 32 == 0 ? x : static_cast<uint32_t>((x << (n % 32)) | (x >> (32 - n % 32)));
}

SM3_ALWAYS_INLINE uint32_t P0(uint32_t x) { return x ^ Rotl(x, 9) ^ Rotl(x, 17); }
SM3_ALWAYS_INLINE uint32_t P1(uint32_t x) { return x ^ Rotl(x, 15) ^ Rotl(x, 23); }

// T_j rotated left by j mod 32, for the 64 rounds.
struct RoundConstants {
    uint32_t k[64];
    constexpr RoundConstants() : k() {
        for (unsigned j = 0; j < 64; ++j) {
            k[j] = Rotl(j < 16 ? 0x79CC4519u : 0x7A879D8Au, j % 32);
        }
    }
};
constexpr RoundConstants kRound{};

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

// The compression paths: count whole 64-byte blocks read straight from data.
using CompressBlocksFn = void (*)(uint32_t state[8], const uint8_t* data, size_t count);

// The SIMD paths exist in 64-bit x86 builds with GCC or Clang; elsewhere only
// the portable path does.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(_M_X64))
#define SM3_HAVE_X86_64_PATHS 1
// AVX message expansion woven into BMI2 rounds (algo/sm3_x86.cpp).
void CompressBlocksAvxBmi2(uint32_t state[8], const uint8_t* data, size_t count);
bool CpuHasAvxBmi2();
#else
#define SM3_HAVE_X86_64_PATHS 0
#endif

}  // namespace sm3_detail
}  // namespace ck_algo
