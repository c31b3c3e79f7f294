// What the SM3 compression paths share (algo/sm3.cpp, the portable path and
// the choice among the paths; algo/sm3_x86.cpp, the SIMD path): the round
// constants, the rotations, and the entry points of the paths. Internal to
// those two files.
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

// The compression paths: count whole 64-byte blocks read straight from data.
using CompressBlocksFn = void (*)(uint32_t state[8], const uint8_t* data, size_t count);

// The SIMD paths exist in x86 builds (64 and 32 bits) with GCC or Clang;
// elsewhere only the portable path does.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SM3_HAVE_X86_PATHS 1
// AVX message expansion woven into BMI2 rounds (algo/sm3_x86.cpp), in the
// form with the fewest instructions and in the one with the shorter chain
// from step to step of the expansion.
void CompressBlocksAvxBmi2(uint32_t state[8], const uint8_t* data, size_t count);
void CompressBlocksAvxBmi2ShortChain(uint32_t state[8], const uint8_t* data, size_t count);
// The rounds in assembly, with a schedule of their own for the registers of
// each form: on 64-bit x86 the whole state in registers.
void CompressBlocksAvxBmi2Registers(uint32_t state[8], const uint8_t* data, size_t count);
// The same rounds, the expansion with the rotations and three-input XORs of
// AVX-512VL: fewer instructions.
void CompressBlocksAvx512Registers(uint32_t state[8], const uint8_t* data, size_t count);
bool CpuHasAvxBmi2();
bool CpuHasAvx512Vl();  // and AVX and BMI2
#else
#define SM3_HAVE_X86_PATHS 0
#endif

#if SM3_HAVE_X86_PATHS && defined(__x86_64__)
#define SM3_HAVE_X86_64_PATHS 1
#else
#define SM3_HAVE_X86_64_PATHS 0
#endif

}  // namespace sm3_detail
}  // namespace ck_algo
