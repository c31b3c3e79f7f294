// The SM3 compression for x86 processors (64 and 32 bits) with AVX and BMI2:
// the message schedule in 128-bit registers, three words a step, woven into
// rounds that use BMI2 rotations and ANDN, written in C++ or in assembly
// (the forms with Registers in their names). Only the functions here carry the
// instruction-set attributes; the library as a whole is built for the
// baseline processor, and algo/sm3.cpp calls this path only when the
// processor reports the extensions.
//
// Two things bound the speed. Where a core runs about four instructions a
// cycle, the count of instructions does (with GCC about 2160 a block in the
// lean form below, 2270 in the short-chain one, against 3260 in OpenSSL's
// C); where it runs more, the chain of each round from E to the next E does,
// and the chain of the schedule from step to step must stay well ahead of
// the rounds, which on cores whose simple vector operations take two cycles
// only the short-chain form does. The rounds cut instructions only where
// the E chain stays as short; measured that way, expanding two blocks at
// once in 256-bit registers made the pair slower than two single blocks,
// and a three-operand address computation for (A <<< 12) + E + T_j, one
// instruction fewer, lengthened the round. On the wide cores measured, the
// rounds in assembly (AsmRound) take about 6.4 cycles a round alone, against
// 6.8 for the C++ rounds and the six of their chains, and the AVX-512VL
// expansion takes the fewest slots from them.
#include "algo/sm3_paths.h"

#if SM3_HAVE_X86_PATHS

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
//   before P0 is complete: GG(x, y, z) = y ^ (~x & (y ^ z)), and the AND
//   distributes over the terms of E' = P0(TT2), so GG' is ready one step
//   after E' instead of two (P0AndNextGg). Two terms are hidden from the
//   compiler, which would otherwise fold them back.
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

// The 64 rounds on A..H (and gg), in sixteen groups of four, with the round
// forms R0 (rounds 0 to 14), R15, R1 (16 to 62) and R63; BEFORE(r) runs
// before group r (rounds 4r to 4r + 3), which is where a path computes the
// message words that are about to be needed.
#define SM3_ALL_ROUNDS(BEFORE, R0, R15, R1, R63)                               \
    BEFORE(0);                                                                 \
    SM3_FOUR_ROUNDS(R0, 0);                                                    \
    BEFORE(1);                                                                 \
    SM3_FOUR_ROUNDS(R0, 4);                                                    \
    BEFORE(2);                                                                 \
    SM3_FOUR_ROUNDS(R0, 8);                                                    \
    BEFORE(3);                                                                 \
    R0(A, B, C, D, E, F, G, H, 12);                                            \
    R0(D, A, B, C, H, E, F, G, 13);                                            \
    R0(C, D, A, B, G, H, E, F, 14);                                            \
    R15(B, C, D, A, F, G, H, E, 15);                                           \
    BEFORE(4);                                                                 \
    SM3_FOUR_ROUNDS(R1, 16);                                                   \
    BEFORE(5);                                                                 \
    SM3_FOUR_ROUNDS(R1, 20);                                                   \
    BEFORE(6);                                                                 \
    SM3_FOUR_ROUNDS(R1, 24);                                                   \
    BEFORE(7);                                                                 \
    SM3_FOUR_ROUNDS(R1, 28);                                                   \
    BEFORE(8);                                                                 \
    SM3_FOUR_ROUNDS(R1, 32);                                                   \
    BEFORE(9);                                                                 \
    SM3_FOUR_ROUNDS(R1, 36);                                                   \
    BEFORE(10);                                                                \
    SM3_FOUR_ROUNDS(R1, 40);                                                   \
    BEFORE(11);                                                                \
    SM3_FOUR_ROUNDS(R1, 44);                                                   \
    BEFORE(12);                                                                \
    SM3_FOUR_ROUNDS(R1, 48);                                                   \
    BEFORE(13);                                                                \
    SM3_FOUR_ROUNDS(R1, 52);                                                   \
    BEFORE(14);                                                                \
    SM3_FOUR_ROUNDS(R1, 56);                                                   \
    BEFORE(15);                                                                \
    R1(A, B, C, D, E, F, G, H, 60);                                            \
    R1(D, A, B, C, H, E, F, G, 61);                                            \
    R1(C, D, A, B, G, H, E, F, 62);                                            \
    R63(B, C, D, A, F, G, H, E, 63)

#if SM3_HAVE_X86_64_PATHS
// The rounds written out in assembly, on registers the compiler assigns to
// the state and to four temporaries: nothing of a round goes to memory but
// its two message words, read as operands. The compiler's own rounds kept
// A <<< 12 and B <<< 9 of some rounds on the stack, and each reload lengthened
// the chain of the round that needed it.
//
// Three chains of six steps bound a round: E to the next E (E + (A <<< 12 +
// T_j), <<< 7, + (H + W_j + GG), P0 in three steps), E to the next A <<< 12 +
// T_j (SS1 in two steps, SS2, TT1, <<< 12, + T_j), and P0 to the next GG,
// which every round, the first sixteen included, computes for the next one
// from the terms of P0 so that it is ready one step after E' (rounds 0 to
// 15: GG' = E' ^ m; later: GG' = F' ^ (~E' & m), m = F' ^ G', distributed
// over E' = t ^ (TT2 <<< 17), t = TT2 ^ (TT2 <<< 9)). The rest runs in the
// slots these chains leave. The round constant is added to A <<< 12 before
// E (a three-operand sum takes two cycles). The order of the instructions
// matters on the cores measured, although they run them out of order: of
// some hundred orders tried, this one (SS1 first, the rotation of B last)
// was among the fastest, 0.07 cycle a round less than the order of the
// steps as written, and others took up to 0.4 more.
//
// KIND 0: rounds 0 to 14; KIND 1: round 15, which hands the other GG to
// round 16; KIND 2: rounds 16 to 62; KIND 3: round 63, which hands on none.
template <int J, int KIND>
SM3_ALWAYS_INLINE void AsmRound(uint32_t& A, uint32_t& B, uint32_t& C, uint32_t& D, uint32_t& E,
                                uint32_t& F, uint32_t& G, uint32_t& H, uint32_t& gg,
                                const uint32_t* w, const uint32_t* wp) {
    uint32_t t1, t2, t3, t4;
    constexpr int32_t k = static_cast<int32_t>(kRound.k[J]);
#define SM3_ASM_OPERANDS                                                       \
    : [A] "+r"(A), [B] "+r"(B), [C] "+r"(C), [D] "+r"(D), [E] "+r"(E),          \
      [F] "+r"(F), [G] "+r"(G), [H] "+r"(H), [gg] "+r"(gg), [t1] "=&r"(t1),     \
      [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4)                            \
    : [k] "i"(k), [w] "m"(w[J]), [wp] "m"(wp[J])                               \
    : "cc"
#define SM3_ASM_ROUND_WITH(FF)                                                 \
    __asm__("rorx $20, %[A], %[t1]\n\t"          /* A <<< 12 */               \
            "lea %c[k](%q[t1]), %[t2]\n\t"       /* + T_j, before E */        \
            "add %[E], %[t2]\n\t"                                              \
            "rorx $25, %[t2], %[t2]\n\t"         /* SS1 */                    \
            "rorx $13, %[F], %[F]\n\t"                                         \
            "xor %[t2], %[t1]\n\t"               /* SS2 */                    \
            "add %[w], %[H]\n\t"                                               \
            "add %[gg], %[H]\n\t"                                              \
            "add %[wp], %[D]\n\t"                                              \
            "add %[t2], %[H]\n\t"                /* TT2 */                    \
            FF                                                                 \
            "add %[t1], %[D]\n\t" SM3_ASM_OPERANDS) /* TT1 */
// D += FF(A, B, C): the XOR of the three; the majority of the bits as the
// sum of two bit-disjoint terms, A & B = ~d & A and d & C, d = A ^ B.
#define SM3_ASM_FF0                                                            \
    "mov %[B], %[t3]\n\t"                                                      \
    "xor %[C], %[t3]\n\t"                                                      \
    "xor %[A], %[t3]\n\t"                                                      \
    "add %[t3], %[D]\n\t"
#define SM3_ASM_FF1                                                            \
    "mov %[A], %[t3]\n\t"                                                      \
    "xor %[B], %[t3]\n\t"                                                      \
    "andn %[A], %[t3], %[t4]\n\t"                                              \
    "and %[C], %[t3]\n\t"                                                      \
    "add %[t4], %[D]\n\t"                                                      \
    "add %[t3], %[D]\n\t"
#define SM3_ASM_ROTATE_B "rorx $23, %[B], %[B]\n\t"
#define SM3_ASM_P0_START                                                       \
    "rorx $15, %[H], %[t3]\n\t"          /* TT2 <<< 17 */                     \
    "rorx $23, %[H], %[t4]\n\t"                                                \
    "xor %[t4], %[H]\n\t"                /* t */                              \
    "mov %[E], %[t2]\n\t"                                                      \
    "xor %[F], %[t2]\n\t"                /* m */
    if constexpr (KIND <= 1) {
        SM3_ASM_ROUND_WITH(SM3_ASM_FF0);
    } else {
        SM3_ASM_ROUND_WITH(SM3_ASM_FF1);
    }
    if constexpr (KIND == 0) {
        __asm__(SM3_ASM_P0_START
                "xor %[t3], %[t2]\n\t"
                "mov %[H], %[gg]\n\t"
                "xor %[t3], %[H]\n\t"    /* E' */
                "xor %[t2], %[gg]\n\t"   /* E' ^ m */
                SM3_ASM_ROTATE_B SM3_ASM_OPERANDS);
    } else if constexpr (KIND <= 2) {
        __asm__(SM3_ASM_P0_START
                "andn %[t2], %[t3], %[gg]\n\t"
                "and %[H], %[t2]\n\t"
                "xor %[t3], %[H]\n\t"    /* E' */
                "xor %[E], %[gg]\n\t"
                "xor %[t2], %[gg]\n\t"
                SM3_ASM_ROTATE_B SM3_ASM_OPERANDS);
    } else {
        __asm__("rorx $15, %[H], %[t3]\n\t"
                "rorx $23, %[H], %[t4]\n\t"
                "xor %[t4], %[H]\n\t"
                "xor %[t3], %[H]\n\t" SM3_ASM_ROTATE_B SM3_ASM_OPERANDS);
    }
#undef SM3_ASM_OPERANDS
#undef SM3_ASM_ROUND_WITH
#undef SM3_ASM_FF0
#undef SM3_ASM_FF1
#undef SM3_ASM_P0_START
#undef SM3_ASM_ROTATE_B
}

#define SM3_ASM_ROUND0(A, B, C, D, E, F, G, H, j) AsmRound<j, 0>(A, B, C, D, E, F, G, H, gg, w, wp)
#define SM3_ASM_ROUND15(A, B, C, D, E, F, G, H, j) AsmRound<j, 1>(A, B, C, D, E, F, G, H, gg, w, wp)
#define SM3_ASM_ROUND1(A, B, C, D, E, F, G, H, j) AsmRound<j, 2>(A, B, C, D, E, F, G, H, gg, w, wp)
#define SM3_ASM_ROUND63(A, B, C, D, E, F, G, H, j) AsmRound<j, 3>(A, B, C, D, E, F, G, H, gg, w, wp)
#else
// The rounds for the eight registers of 32-bit x86, in the same steps as
// AsmRound: A, D, E and H, the values on the chains, and three temporaries
// in registers; B, C and F always memory operands, G and GG wherever the
// compiler keeps them. Left the choice, the compiler kept B, C or F in
// registers and spilled values of the chains instead. The sums of the words
// and of GG into H come first, so that no statement needs more than seven
// registers.
template <int J, int KIND>
SM3_ALWAYS_INLINE void Round32(uint32_t& A, uint32_t& B, uint32_t& C, uint32_t& D, uint32_t& E,
                                uint32_t& F, uint32_t& G, uint32_t& H, uint32_t& gg,
                                const uint32_t* w, const uint32_t* wp) {
    uint32_t t1, t2, t3;
    constexpr int32_t k = static_cast<int32_t>(kRound.k[J]);
    (void)G;
    __asm__("add %[w], %[H]\n\t"
            "add %[gg], %[H]\n\t"
            : [H] "+r"(H) : [w] "m"(w[J]), [gg] "rm"(gg) : "cc");
// D += W'_j, SS1, H += SS1, t1 = SS2, then D += FF(A, B, C) (FF, with t3
// and t2), then D += SS2.
#define SM3_R32_ROUND_WITH(FF)                                                 \
    __asm__("add %[wp], %[D]\n\t"                                              \
            "rorx $20, %[A], %[t1]\n\t"                                         \
            "lea %c[k](%[t1]), %[t2]\n\t"                                       \
            "add %[E], %[t2]\n\t"                                               \
            "rorx $25, %[t2], %[t2]\n\t"                                        \
            "add %[t2], %[H]\n\t"                                               \
            "xor %[t2], %[t1]\n\t" FF "add %[t1], %[D]\n\t"                      \
            : [D] "+r"(D), [H] "+r"(H), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3) \
            : [A] "r"(A), [E] "r"(E), [B] "m"(B), [C] "m"(C), [k] "i"(k),     \
              [wp] "m"(wp[J])                                                  \
            : "cc")
    if constexpr (KIND <= 1) {
        SM3_R32_ROUND_WITH("mov %[B], %[t3]\n\t"
                           "xor %[C], %[t3]\n\t"
                           "xor %[A], %[t3]\n\t"
                           "add %[t3], %[D]\n\t");
    } else {
        SM3_R32_ROUND_WITH("mov %[A], %[t3]\n\t"
                           "xor %[B], %[t3]\n\t"
                           "andn %[A], %[t3], %[t2]\n\t"
                           "and %[C], %[t3]\n\t"
                           "add %[t2], %[D]\n\t"
                           "add %[t3], %[D]\n\t");
    }
#undef SM3_R32_ROUND_WITH
    B = Rotl(B, 9);
    F = Rotl(F, 19);
    if constexpr (KIND == 3) {
        H = P0(H);
    } else {
        __asm__("rorx $15, %[H], %[t3]\n\t"
                "rorx $23, %[H], %[t2]\n\t"
                "xor %[t2], %[H]\n\t"
                "mov %[E], %[t2]\n\t"
                "xor %[F], %[t2]\n\t"
                : [H] "+r"(H), [t2] "=&r"(t2), [t3] "=&r"(t3)
                : [E] "r"(E), [F] "m"(F) : "cc");
        if constexpr (KIND == 0) {
            __asm__("xor %[t3], %[t2]\n\t"
                    "mov %[H], %[gg]\n\t"
                    "xor %[t3], %[H]\n\t"
                    "xor %[t2], %[gg]\n\t"
                    : [H] "+r"(H), [gg] "=&r"(gg), [t2] "+r"(t2) : [t3] "r"(t3) : "cc");
        } else {
            __asm__("andn %[t2], %[t3], %[gg]\n\t"
                    "and %[H], %[t2]\n\t"
                    "xor %[t3], %[H]\n\t"
                    "xor %[E], %[gg]\n\t"
                    "xor %[t2], %[gg]\n\t"
                    : [H] "+r"(H), [gg] "=&r"(gg), [t2] "+r"(t2) : [t3] "r"(t3), [E] "rm"(E) : "cc");
        }
    }
}
#define SM3_R32_0(A, B, C, D, E, F, G, H, j) Round32<j, 0>(A, B, C, D, E, F, G, H, gg, w, wp)
#define SM3_R32_15(A, B, C, D, E, F, G, H, j) Round32<j, 1>(A, B, C, D, E, F, G, H, gg, w, wp)
#define SM3_R32_1(A, B, C, D, E, F, G, H, j) Round32<j, 2>(A, B, C, D, E, F, G, H, gg, w, wp)
#define SM3_R32_63(A, B, C, D, E, F, G, H, j) Round32<j, 3>(A, B, C, D, E, F, G, H, gg, w, wp)
#endif

#define SM3_LOAD_STATE(state)                                                  \
    uint32_t A = (state)[0], B = (state)[1], C = (state)[2], D = (state)[3];   \
    uint32_t E = (state)[4], F = (state)[5], G = (state)[6], H = (state)[7];   \
    uint32_t gg = 0

#define SM3_FOLD_STATE(state)                                                  \
    XorInto((state)[0], A);                                                    \
    XorInto((state)[1], B);                                                    \
    XorInto((state)[2], C);                                                    \
    XorInto((state)[3], D);                                                    \
    XorInto((state)[4], E);                                                    \
    XorInto((state)[5], F);                                                    \
    XorInto((state)[6], G);                                                    \
    XorInto((state)[7], H)

// The same fold, the new state left in A..H as well as stored.
#define SM3_FOLD_KEEPING_STATE(state)                                          \
    FoldKeeping(A, (state)[0]);                                                \
    FoldKeeping(B, (state)[1]);                                                \
    FoldKeeping(C, (state)[2]);                                                \
    FoldKeeping(D, (state)[3]);                                                \
    FoldKeeping(E, (state)[4]);                                                \
    FoldKeeping(F, (state)[5]);                                                \
    FoldKeeping(G, (state)[6]);                                                \
    FoldKeeping(H, (state)[7])

SM3_ALWAYS_INLINE void FoldKeeping(uint32_t& value, uint32_t& word) {
    __asm__("xorl %1, %0" : "+r"(value) : "m"(word));
    word = value;
}

// word ^= value with one instruction: left alone, the compiler gathers the
// eight values into vector registers for two wide XORs, which takes more.
SM3_ALWAYS_INLINE void XorInto(uint32_t& word, uint32_t value) {
    __asm__("xorl %1, %0" : "+m"(word) : "r"(value));
}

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

// The expansion runs three words at a time, which need no word of their own
// step: W_j..W_j+2 from
//   W_j = P1(W_j-16 ^ W_j-9 ^ (W_j-3 <<< 15)) ^ (W_j-13 <<< 7) ^ W_j-6,
// in the first three lanes of a register (the fourth is left over). Step k
// makes the words from 16 + 3k on. The rounds read the words and W' in
// groups of four from the schedule; the groups are put together from the
// three-word registers as soon as their words are there.
//
// v[i] holds W_3i+1 .. W_3i+3 and y[i] W_3i .. W_3i+2 (first three lanes);
// g[k] is group k, W_4k .. W_4k+3.
struct Expansion {
    __m128i v[23];
    __m128i y[19];
    __m128i g[17];
};

// y[i] from v[i - 1] and v[i]: W_3i is the third word of v[i - 1].
SM3_AVX_TARGET SM3_ALWAYS_INLINE __m128i ThreeFrom(__m128i before, __m128i after) {
    // before[2], before[3], after[0], after[1] -> lanes 0, 2, 3 (and 3 again).
    return _mm_shuffle_epi32(_mm_alignr_epi8(after, before, 8), 0xF8);
}

// The forms of the expansion (the same words): kLean, the fewest
// instructions; kShortChain, the fewest steps from the words of one step to
// the next; kEvex, the lean one with the rotations and three-input XORs of
// AVX-512VL, one instruction each, for the form whose rounds are bound by
// how many instructions the core takes in a cycle.
constexpr int kLean = 0;
constexpr int kShortChain = 1;
constexpr int kEvex = 2;

// x <<< N on each word and a ^ b ^ c with one AVX-512VL instruction each,
// written in assembly so that the functions around them need not be
// compiled for AVX-512, which the other forms must not use.
template <int N>
SM3_AVX_TARGET SM3_ALWAYS_INLINE __m128i RotlEvex(__m128i x) {
    __m128i r;
    __asm__("vprold %[n], %[x], %[r]" : [r] "=v"(r) : [x] "v"(x), [n] "i"(N));
    return r;
}

SM3_AVX_TARGET SM3_ALWAYS_INLINE __m128i Xor3Evex(__m128i a, __m128i b, __m128i c) {
    __asm__("vpternlogd $0x96, %[c], %[b], %[a]" : [a] "+v"(a) : [b] "v"(b), [c] "v"(c));
    return a;
}

// Step K in one of the forms. The short one has fewer steps from the words
// of the step before, which its step needs, to its own: with
// L(v) = P1(v <<< 15),
//   W_j = P1(W_j-16 ^ W_j-9) ^ (W_j-13 <<< 7) ^ W_j-6 ^ L(W_j-3),
// and L(z) = (z <<< 15) ^ ((z ^ (z <<< 24)) <<< 6), three steps after z
// where the lean form takes eight. Cores on which simple vector operations
// take more than a cycle need the short form to keep ahead of the rounds.
template <int K, int FORM>
SM3_AVX_TARGET SM3_ALWAYS_INLINE void ExpandStep(Expansion& e, __m128i rot8, __m128i rot24) {
    if constexpr (K + 1 >= 5) {
        e.y[K + 1] = ThreeFrom(e.v[K], e.v[K + 1]);
    }
    const __m128i z = e.v[K + 4];  // W_j-3 .. W_j-1
    if constexpr (FORM == kEvex) {
        const __m128i a = Xor3Evex(e.v[K + 2], e.y[K], RotlEvex<15>(z));
        const __m128i p1 = Xor3Evex(a, RotlEvex<15>(a), RotlEvex<23>(a));
        e.v[K + 5] = Xor3Evex(p1, RotlEvex<7>(e.y[K + 1]), e.v[K + 3]);
    } else if constexpr (FORM == kShortChain) {
        // P1(W_j-16 ^ W_j-9) ^ (W_j-13 <<< 7) ^ W_j-6, without z.
        const __m128i rest = _mm_xor_si128(
            _mm_xor_si128(P1Lanes(_mm_xor_si128(e.v[K + 2], e.y[K]), rot8),
                          RotlLanes<7>(e.y[K + 1])),
            e.v[K + 3]);
        const __m128i z24 = _mm_xor_si128(z, _mm_shuffle_epi8(z, rot24));
        e.v[K + 5] = _mm_xor_si128(_mm_xor_si128(rest, RotlLanes<15>(z)), RotlLanes<6>(z24));
    } else {
        const __m128i a = _mm_xor_si128(_mm_xor_si128(e.v[K + 2], e.y[K]), RotlLanes<15>(z));
        e.v[K + 5] = _mm_xor_si128(_mm_xor_si128(P1Lanes(a, rot8), RotlLanes<7>(e.y[K + 1])),
                                   e.v[K + 3]);
    }
}

// Group k of the block's words, big-endian, stored in the schedule.
SM3_AVX_TARGET SM3_ALWAYS_INLINE __m128i LoadGroup(const uint8_t* block, int k, __m128i swap,
                                                   Schedule& s) {
    const __m128i group =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k)), swap);
    _mm_store_si128(reinterpret_cast<__m128i*>(s.w + 4 * k), group);
    SM3_SCHEDULE_STORED(s.w + 4 * k);
    return group;
}

// W' of group k, from groups k and k + 1.
SM3_AVX_TARGET SM3_ALWAYS_INLINE void StoreWp(__m128i group, __m128i next, int k, Schedule& s) {
    _mm_store_si128(reinterpret_cast<__m128i*>(s.wp + 4 * k), _mm_xor_si128(group, next));
    SM3_SCHEDULE_STORED(s.wp + 4 * k);
}

// Group G (G >= 4) from the three-word registers that hold it, stored with
// W' of the group before.
template <int G>
SM3_AVX_TARGET SM3_ALWAYS_INLINE void StoreGroup(Expansion& e, Schedule& s) {
    constexpr int first = 4 * G;  // the group's first word
    __m128i group;
    if constexpr (first % 3 == 1) {
        // All of v[i], the first word of v[i + 1] in the last lane.
        constexpr int i = (first - 1) / 3;
        group = _mm_blend_epi16(e.v[i], _mm_slli_si128(e.v[i + 1], 12), 0xC0);
    } else if constexpr (first % 3 == 2) {
        // The last two words of v[i], the first two of v[i + 1].
        constexpr int i = (first - 2) / 3;
        group = _mm_alignr_epi8(e.v[i + 1], _mm_slli_si128(e.v[i], 4), 8);
    } else {
        // The third word of v[i], the three of v[i + 1].
        constexpr int i = (first - 3) / 3;
        group = _mm_alignr_epi8(e.v[i + 1], _mm_slli_si128(e.v[i], 4), 12);
    }
    e.g[G] = group;
    _mm_store_si128(reinterpret_cast<__m128i*>(s.w + first), group);
    SM3_SCHEDULE_STORED(s.w + first);
    StoreWp(e.g[G - 1], group, G - 1, s);
}

// The step after which group G (4 to 16) is complete: its last word,
// 4G + 3, is made by step k when 4G + 3 <= 18 + 3k.
constexpr int StepCompleting(int group) { return (4 * group - 13) / 3; }

// Steps K to LAST, each followed by the group it completes.
template <int K, int LAST, int FORM>
SM3_AVX_TARGET SM3_ALWAYS_INLINE void ExpandSteps(Expansion& e, Schedule& s, __m128i rot8,
                                                  __m128i rot24) {
    if constexpr (K <= LAST) {
        ExpandStep<K, FORM>(e, rot8, rot24);
        constexpr int group = (3 * K + 15) / 4;  // the only group step K may complete
        if constexpr (group >= 4 && group <= 16 && StepCompleting(group) == K) {
            StoreGroup<group>(e, s);
        }
        ExpandSteps<K + 1, LAST, FORM>(e, s, rot8, rot24);
    }
}

// The sixteen big-endian words of the block, the W' they give, and the
// three-word registers of steps 0 to 4.
SM3_AVX_TARGET SM3_ALWAYS_INLINE void StartSchedule(const uint8_t* block, Expansion& e,
                                                    Schedule& s) {
    const __m128i swap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    __m128i* const g = e.g;
    g[0] = LoadGroup(block, 0, swap, s);
    g[1] = LoadGroup(block, 1, swap, s);
    g[2] = LoadGroup(block, 2, swap, s);
    g[3] = LoadGroup(block, 3, swap, s);
    StoreWp(g[0], g[1], 0, s);
    StoreWp(g[1], g[2], 1, s);
    StoreWp(g[2], g[3], 2, s);
    e.v[0] = _mm_alignr_epi8(g[1], g[0], 4);   // W_1 ..
    e.v[1] = g[1];                             // W_4 ..
    e.v[2] = _mm_alignr_epi8(g[2], g[1], 12);  // W_7 ..
    e.v[3] = _mm_alignr_epi8(g[3], g[2], 8);   // W_10 ..
    e.v[4] = _mm_alignr_epi8(g[3], g[3], 4);   // W_13 ..
    e.y[0] = g[0];                             // W_0 ..
    e.y[1] = _mm_alignr_epi8(g[1], g[0], 12);  // W_3 ..
    e.y[2] = _mm_alignr_epi8(g[2], g[1], 8);   // W_6 ..
    e.y[3] = _mm_alignr_epi8(g[3], g[2], 4);   // W_9 ..
    e.y[4] = g[3];                             // W_12 ..
}

// The last step run before group r of the rounds: the words up to
// 4r + 19, so that W' of group r + 3 could be formed, three groups ahead.
constexpr int LastStepBefore(int r) { return (4 * r + 3) / 3 < 17 ? (4 * r + 3) / 3 : 17; }

}  // namespace

#define SM3_EXPAND_AHEAD(r)                                                    \
    ExpandSteps<(r) == 0 ? 0 : LastStepBefore((r) - 1) + 1, LastStepBefore(r), FORM>( \
        e, s, rot8, rot24)

template <int FORM, bool ASM_ROUNDS>
SM3_AVX_TARGET SM3_ALWAYS_INLINE void CompressBlocks(uint32_t state[8], const uint8_t* data,
                                                     size_t count) {
    Schedule s;
    const __m128i rot8 = Rot8Shuffle();
    const __m128i rot24 = _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
    const uint32_t* const w = s.w;
    const uint32_t* const wp = s.wp;
#define SM3_W(j) w[j]
#define SM3_WP(j) wp[j]
#if SM3_HAVE_X86_64_PATHS
    if constexpr (ASM_ROUNDS) {
        // The state stays in registers from block to block: a reload of what
        // the fold has just stored would put a store and a load on the chain.
        SM3_LOAD_STATE(state);
        for (; count != 0; --count, data += 64) {
            gg = E ^ F ^ G;  // GG of round 0, handed on like the others
            Expansion e;
            StartSchedule(data, e, s);
            SM3_ALL_ROUNDS(SM3_EXPAND_AHEAD, SM3_ASM_ROUND0, SM3_ASM_ROUND15, SM3_ASM_ROUND1,
                           SM3_ASM_ROUND63);
            SM3_FOLD_KEEPING_STATE(state);
        }
        return;
    }
#else
    if constexpr (ASM_ROUNDS) {
        for (; count != 0; --count, data += 64) {
            Expansion e;
            StartSchedule(data, e, s);
            SM3_LOAD_STATE(state);
            gg = E ^ F ^ G;
            SM3_ALL_ROUNDS(SM3_EXPAND_AHEAD, SM3_R32_0, SM3_R32_15, SM3_R32_1, SM3_R32_63);
            SM3_FOLD_STATE(state);
        }
        return;
    }
#endif
    for (; count != 0; --count, data += 64) {
        Expansion e;
        StartSchedule(data, e, s);
        SM3_LOAD_STATE(state);
        SM3_ALL_ROUNDS(SM3_EXPAND_AHEAD, SM3_ROUND0, SM3_ROUND15, SM3_ROUND1, SM3_ROUND63);
        SM3_FOLD_STATE(state);
    }
#undef SM3_W
#undef SM3_WP
}

#undef SM3_EXPAND_AHEAD

SM3_AVX_TARGET void CompressBlocksAvxBmi2(uint32_t state[8], const uint8_t* data, size_t count) {
    CompressBlocks<kLean, false>(state, data, count);
}

SM3_AVX_TARGET void CompressBlocksAvxBmi2ShortChain(uint32_t state[8], const uint8_t* data,
                                                    size_t count) {
    CompressBlocks<kShortChain, false>(state, data, count);
}

// 64-bit: the short-chain expansion, which the wide cores need to keep
// ahead of the rounds; 32-bit: the lean one, which leaves more of the vector
// registers to the rest.
SM3_AVX_TARGET void CompressBlocksAvxBmi2Registers(uint32_t state[8], const uint8_t* data,
                                                   size_t count) {
    CompressBlocks<SM3_HAVE_X86_64_PATHS ? kShortChain : kLean, true>(state, data, count);
}

// The same rounds, the expansion in the AVX-512VL form.
SM3_AVX_TARGET void CompressBlocksAvx512Registers(uint32_t state[8], const uint8_t* data,
                                                  size_t count) {
    CompressBlocks<kEvex, true>(state, data, count);
}

bool CpuHasAvxBmi2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2");
}

bool CpuHasAvx512Vl() {
    __builtin_cpu_init();
    return CpuHasAvxBmi2() && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512vl");
}

}  // namespace sm3_detail
}  // namespace ck_algo

#endif  // SM3_HAVE_X86_PATHS
