#include "algo/sm3.h"

#include <atomic>
#include <cstring>

#include "algo/sm3_paths.h"

namespace ck_algo {
namespace {

using sm3_detail::CompressBlocksFn;
using sm3_detail::kRound;
using sm3_detail::P0;
using sm3_detail::P1;
using sm3_detail::Rotl;

// The rounds read the constants through this pointer, which the compiler
// cannot see through. With the constants known, it folds (A <<< 12) + E + T_j
// into one three-operand address computation, which takes a cycle more than
// a plain add on the x86-64 cores measured, and E is on the chain that bounds
// the speed of every round. Read from memory, the constant is added to
// A <<< 12 first, off that chain.
const uint32_t* volatile kRoundConstants = kRound.k;

#if defined(__GNUC__)
#define SM3_NOINLINE __attribute__((noinline))
#else
#define SM3_NOINLINE
#endif

constexpr uint32_t kInitialValue[8] = {0x7380166Fu, 0x4914B2B9u, 0x172442D7u, 0xDA8A0600u,
                                       0xA96F30BCu, 0x163138AAu, 0xE38DEE4Du, 0xB0FB0E4Eu};

inline uint32_t LoadBe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void StoreBe32(uint32_t v, uint8_t* p) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// One round on the registers named A..H. Instead of moving the eight values
// each round, the caller rotates the names: the next round is called with
// (D, A, B, C, H, E, F, G). W holds a sliding window of sixteen message words;
// W'[j] is W[j] ^ W[j + 4]; K[j] is T_j <<< j.
#define SM3_ROUND(FF, GG, A, B, C, D, E, F, G, H, j)                          \
    do {                                                                       \
        const uint32_t a12 = Rotl(A, 12);                                      \
        const uint32_t ss1 = Rotl((a12 + K[j]) + E, 7);                        \
        const uint32_t wj = W[(j) & 15];                                       \
        const uint32_t dw = D + (wj ^ W[((j) + 4) & 15]);                      \
        const uint32_t hw = H + wj;                                            \
        const uint32_t tt1 = (FF(A, B, C) + (ss1 ^ a12)) + dw;                 \
        const uint32_t tt2 = (GG(E, F, G) + ss1) + hw;                         \
        B = Rotl(B, 9);                                                        \
        D = tt1;                                                               \
        F = Rotl(F, 19);                                                       \
        H = P0(tt2);                                                           \
    } while (0)

#define SM3_FF0(x, y, z) ((x) ^ (y) ^ (z))
#define SM3_GG0(x, y, z) ((x) ^ (y) ^ (z))
#define SM3_FF1(x, y, z) (((x) & (y)) | (((x) | (y)) & (z)))
#define SM3_GG1(x, y, z) ((((y) ^ (z)) & (x)) ^ (z))

#define SM3_ROUND1(A, B, C, D, E, F, G, H, j) SM3_ROUND(SM3_FF0, SM3_GG0, A, B, C, D, E, F, G, H, j)
#define SM3_ROUND2(A, B, C, D, E, F, G, H, j) SM3_ROUND(SM3_FF1, SM3_GG1, A, B, C, D, E, F, G, H, j)

// Replaces W[k] (word j - 16) by word j = k + 16 (mod 16) of the expansion.
// The fence keeps the window in memory: otherwise the compiler carries the
// sixteen words in registers, runs out of them next to the eight state words
// and spills, which costs more than reading each word where it is used.
#define SM3_EXPAND(k)                                                          \
    W[k] = P1(W[k] ^ W[((k) + 7) & 15] ^ Rotl(W[((k) + 13) & 15], 15)) ^       \
           Rotl(W[((k) + 3) & 15], 7) ^ W[((k) + 10) & 15];                    \
    std::atomic_signal_fence(std::memory_order_seq_cst)

// Not inlined, so that W stays memory the caller owns, which the fences
// above apply to.
SM3_NOINLINE void CompressWords(uint32_t W[16], uint32_t state[8]) {
    const uint32_t* const K = kRoundConstants;
    uint32_t A = state[0], B = state[1], C = state[2], D = state[3];
    uint32_t E = state[4], F = state[5], G = state[6], H = state[7];
    SM3_ROUND1(A, B, C, D, E, F, G, H, 0);
    SM3_ROUND1(D, A, B, C, H, E, F, G, 1);
    SM3_ROUND1(C, D, A, B, G, H, E, F, 2);
    SM3_ROUND1(B, C, D, A, F, G, H, E, 3);
    SM3_ROUND1(A, B, C, D, E, F, G, H, 4);
    SM3_ROUND1(D, A, B, C, H, E, F, G, 5);
    SM3_ROUND1(C, D, A, B, G, H, E, F, 6);
    SM3_ROUND1(B, C, D, A, F, G, H, E, 7);
    SM3_ROUND1(A, B, C, D, E, F, G, H, 8);
    SM3_ROUND1(D, A, B, C, H, E, F, G, 9);
    SM3_ROUND1(C, D, A, B, G, H, E, F, 10);
    SM3_ROUND1(B, C, D, A, F, G, H, E, 11);
    SM3_EXPAND(0);
    SM3_ROUND1(A, B, C, D, E, F, G, H, 12);
    SM3_EXPAND(1);
    SM3_ROUND1(D, A, B, C, H, E, F, G, 13);
    SM3_EXPAND(2);
    SM3_ROUND1(C, D, A, B, G, H, E, F, 14);
    SM3_EXPAND(3);
    SM3_ROUND1(B, C, D, A, F, G, H, E, 15);
    SM3_EXPAND(4);
    SM3_ROUND2(A, B, C, D, E, F, G, H, 16);
    SM3_EXPAND(5);
    SM3_ROUND2(D, A, B, C, H, E, F, G, 17);
    SM3_EXPAND(6);
    SM3_ROUND2(C, D, A, B, G, H, E, F, 18);
    SM3_EXPAND(7);
    SM3_ROUND2(B, C, D, A, F, G, H, E, 19);
    SM3_EXPAND(8);
    SM3_ROUND2(A, B, C, D, E, F, G, H, 20);
    SM3_EXPAND(9);
    SM3_ROUND2(D, A, B, C, H, E, F, G, 21);
    SM3_EXPAND(10);
    SM3_ROUND2(C, D, A, B, G, H, E, F, 22);
    SM3_EXPAND(11);
    SM3_ROUND2(B, C, D, A, F, G, H, E, 23);
    SM3_EXPAND(12);
    SM3_ROUND2(A, B, C, D, E, F, G, H, 24);
    SM3_EXPAND(13);
    SM3_ROUND2(D, A, B, C, H, E, F, G, 25);
    SM3_EXPAND(14);
    SM3_ROUND2(C, D, A, B, G, H, E, F, 26);
    SM3_EXPAND(15);
    SM3_ROUND2(B, C, D, A, F, G, H, E, 27);
    SM3_EXPAND(0);
    SM3_ROUND2(A, B, C, D, E, F, G, H, 28);
    SM3_EXPAND(1);
    SM3_ROUND2(D, A, B, C, H, E, F, G, 29);
    SM3_EXPAND(2);
    SM3_ROUND2(C, D, A, B, G, H, E, F, 30);
    SM3_EXPAND(3);
    SM3_ROUND2(B, C, D, A, F, G, H, E, 31);
    SM3_EXPAND(4);
    SM3_ROUND2(A, B, C, D, E, F, G, H, 32);
    SM3_EXPAND(5);
    SM3_ROUND2(D, A, B, C, H, E, F, G, 33);
    SM3_EXPAND(6);
    SM3_ROUND2(C, D, A, B, G, H, E, F, 34);
    SM3_EXPAND(7);
    SM3_ROUND2(B, C, D, A, F, G, H, E, 35);
    SM3_EXPAND(8);
    SM3_ROUND2(A, B, C, D, E, F, G, H, 36);
    SM3_EXPAND(9);
    SM3_ROUND2(D, A, B, C, H, E, F, G, 37);
    SM3_EXPAND(10);
    SM3_ROUND2(C, D, A, B, G, H, E, F, 38);
    SM3_EXPAND(11);
    SM3_ROUND2(B, C, D, A, F, G, H, E, 39);
    SM3_EXPAND(12);
    SM3_ROUND2(A, B, C, D, E, F, G, H, 40);
    SM3_EXPAND(13);
    SM3_ROUND2(D, A, B, C, H, E, F, G, 41);
    SM3_EXPAND(14);
    SM3_ROUND2(C, D, A, B, G, H, E, F, 42);
    SM3_EXPAND(15);
    SM3_ROUND2(B, C, D, A, F, G, H, E, 43);
    SM3_EXPAND(0);
    SM3_ROUND2(A, B, C, D, E, F, G, H, 44);
    SM3_EXPAND(1);
    SM3_ROUND2(D, A, B, C, H, E, F, G, 45);
    SM3_EXPAND(2);
    SM3_ROUND2(C, D, A, B, G, H, E, F, 46);
    SM3_EXPAND(3);
    SM3_ROUND2(B, C, D, A, F, G, H, E, 47);
    SM3_EXPAND(4);
    SM3_ROUND2(A, B, C, D, E, F, G, H, 48);
    SM3_EXPAND(5);
    SM3_ROUND2(D, A, B, C, H, E, F, G, 49);
    SM3_EXPAND(6);
    SM3_ROUND2(C, D, A, B, G, H, E, F, 50);
    SM3_EXPAND(7);
    SM3_ROUND2(B, C, D, A, F, G, H, E, 51);
    SM3_EXPAND(8);
    SM3_ROUND2(A, B, C, D, E, F, G, H, 52);
    SM3_EXPAND(9);
    SM3_ROUND2(D, A, B, C, H, E, F, G, 53);
    SM3_EXPAND(10);
    SM3_ROUND2(C, D, A, B, G, H, E, F, 54);
    SM3_EXPAND(11);
    SM3_ROUND2(B, C, D, A, F, G, H, E, 55);
    SM3_EXPAND(12);
    SM3_ROUND2(A, B, C, D, E, F, G, H, 56);
    SM3_EXPAND(13);
    SM3_ROUND2(D, A, B, C, H, E, F, G, 57);
    SM3_EXPAND(14);
    SM3_ROUND2(C, D, A, B, G, H, E, F, 58);
    SM3_EXPAND(15);
    SM3_ROUND2(B, C, D, A, F, G, H, E, 59);
    SM3_EXPAND(0);
    SM3_ROUND2(A, B, C, D, E, F, G, H, 60);
    SM3_EXPAND(1);
    SM3_ROUND2(D, A, B, C, H, E, F, G, 61);
    SM3_EXPAND(2);
    SM3_ROUND2(C, D, A, B, G, H, E, F, 62);
    SM3_EXPAND(3);
    SM3_ROUND2(B, C, D, A, F, G, H, E, 63);
    state[0] ^= A;
    state[1] ^= B;
    state[2] ^= C;
    state[3] ^= D;
    state[4] ^= E;
    state[5] ^= F;
    state[6] ^= G;
    state[7] ^= H;
}

#undef SM3_ROUND
#undef SM3_ROUND1
#undef SM3_ROUND2
#undef SM3_FF0
#undef SM3_GG0
#undef SM3_FF1
#undef SM3_GG1
#undef SM3_EXPAND
#undef SM3_NOINLINE

inline void LoadWords(const uint8_t* block, uint32_t words[16]) {
    for (unsigned i = 0; i < 16; ++i) {
        words[i] = LoadBe32(block + 4 * i);
    }
}

void CompressBlocksPortable(uint32_t state[8], const uint8_t* data, size_t count) {
    uint32_t W[16];
    for (; count != 0; --count, data += SM3_BLOCK_SIZE) {
        LoadWords(data, W);
        CompressWords(W, state);
    }
}

#if SM3_HAVE_X86_PATHS
// fn when the processor has what the SIMD paths use.
CompressBlocksFn IfAvxBmi2(CompressBlocksFn fn) {
    return sm3_detail::CpuHasAvxBmi2() ? fn : nullptr;
}
#endif

// The function of path, or null when this build or processor cannot run it.
CompressBlocksFn PathFunction(Sm3Path path) {
    switch (path) {
    case Sm3Path::Portable:
        return &CompressBlocksPortable;
#if SM3_HAVE_X86_PATHS
    case Sm3Path::AvxBmi2:
        return IfAvxBmi2(&sm3_detail::CompressBlocksAvxBmi2);
    case Sm3Path::AvxBmi2ShortChain:
        return IfAvxBmi2(&sm3_detail::CompressBlocksAvxBmi2ShortChain);
    case Sm3Path::AvxBmi2Registers:
        return IfAvxBmi2(&sm3_detail::CompressBlocksAvxBmi2Registers);
    case Sm3Path::Avx512Registers:
        return sm3_detail::CpuHasAvx512Vl() ? &sm3_detail::CompressBlocksAvx512Registers : nullptr;
#endif
    default:
        return nullptr;
    }
}

// Every path, fastest first.
constexpr Sm3Path kPathsByPreference[] = {Sm3Path::Avx512Registers, Sm3Path::AvxBmi2Registers,
                                          Sm3Path::AvxBmi2,
                                          Sm3Path::AvxBmi2ShortChain, Sm3Path::Portable};

void CompressBlocksFirstUse(uint32_t state[8], const uint8_t* data, size_t count);

// The active path. Until the first compression it is the function that picks
// one; the processor's answer never changes, so threads that pick at the same
// time store the same value.
std::atomic<CompressBlocksFn> activePath{&CompressBlocksFirstUse};

CompressBlocksFn ResolvedPath() {
    CompressBlocksFn fn = activePath.load(std::memory_order_relaxed);
    if (fn == &CompressBlocksFirstUse) {
        Sm3SelectBestPath();
        fn = activePath.load(std::memory_order_relaxed);
    }
    return fn;
}

void CompressBlocksFirstUse(uint32_t state[8], const uint8_t* data, size_t count) {
    ResolvedPath()(state, data, count);
}

}  // namespace

bool Sm3PathSupported(Sm3Path path) { return PathFunction(path) != nullptr; }

Sm3Path Sm3ActivePath() {
    const CompressBlocksFn fn = ResolvedPath();
    for (Sm3Path path : kPathsByPreference) {
        if (PathFunction(path) == fn) {
            return path;
        }
    }
    return Sm3Path::Portable;
}

bool Sm3SelectPath(Sm3Path path) {
    const CompressBlocksFn fn = PathFunction(path);
    if (fn == nullptr) {
        return false;
    }
    activePath.store(fn, std::memory_order_relaxed);
    return true;
}

void Sm3SelectBestPath() {
    for (Sm3Path path : kPathsByPreference) {
        if (Sm3SelectPath(path)) {
            return;
        }
    }
}

void Sm3LoadBlock(const uint8_t* block, uint32_t words[16]) {
    LoadWords(block, words);
}

void Sm3Compress(const uint32_t words[16], uint32_t state[8]) {
    uint32_t W[16];
    std::memcpy(W, words, sizeof(W));
    CompressWords(W, state);
}

void Sm3CompressBlocks(uint32_t state[8], const uint8_t* data, size_t count) {
    activePath.load(std::memory_order_relaxed)(state, data, count);
}

void Sm3Fold(const uint32_t v[8], uint32_t outputBits, uint32_t w[8]) {
    switch (outputBits) {
    case 192:
        w[0] = v[0] ^ v[1] ^ v[4];
        w[1] = v[1] ^ v[5];
        w[2] = v[2] ^ v[6];
        w[3] = v[3] ^ v[7];
        w[4] = v[2] ^ v[5];
        w[5] = v[3] ^ v[6];
        w[6] = 0;
        w[7] = 0;
        break;
    case 160:
        w[0] = v[0] ^ v[1] ^ v[4];
        w[1] = v[1] ^ v[2] ^ v[5];
        w[2] = v[2] ^ v[6];
        w[3] = v[3] ^ v[7];
        w[4] = v[3] ^ v[6];
        w[5] = 0;
        w[6] = 0;
        w[7] = 0;
        break;
    default:
        std::memcpy(w, v, 8 * sizeof(uint32_t));
        break;
    }
}

void Sm3StoreDigest(const uint32_t words[8], uint32_t outputLength, uint8_t* output) {
    const uint32_t count = outputLength / 4 > 8 ? 8 : outputLength / 4;
    for (uint32_t i = 0; i < count; ++i) {
        StoreBe32(words[i], output + 4 * i);
    }
}

void Sm3Start(Sm3Context& ctx, uint32_t outputLength) {
    std::memset(&ctx, 0, sizeof(ctx));
    ctx.outputLength = outputLength;
    std::memcpy(ctx.state, kInitialValue, sizeof(ctx.state));
}

void Sm3Feed(Sm3Context& ctx, const uint8_t* data, size_t count) {
    if (count == 0) {
        return;
    }
    ctx.messageLength += count;
    if (ctx.used + count < SM3_BLOCK_SIZE) {
        std::memcpy(ctx.block + ctx.used, data, count);
        ctx.used += static_cast<uint32_t>(count);
        return;
    }
    if (ctx.used != 0) {
        const size_t fill = SM3_BLOCK_SIZE - ctx.used;
        std::memcpy(ctx.block + ctx.used, data, fill);
        Sm3CompressBlocks(ctx.state, ctx.block, 1);
        data += fill;
        count -= fill;
        ctx.used = 0;
    }
    // Whole blocks straight from the caller's data.
    const size_t blocks = count / SM3_BLOCK_SIZE;
    Sm3CompressBlocks(ctx.state, data, blocks);
    data += blocks * SM3_BLOCK_SIZE;
    count -= blocks * SM3_BLOCK_SIZE;
    if (count != 0) {
        std::memcpy(ctx.block, data, count);
    }
    ctx.used = static_cast<uint32_t>(count);
}

void Sm3Finish(Sm3Context& ctx, uint8_t* output) {
    std::memset(ctx.block + ctx.used, 0, SM3_BLOCK_SIZE - ctx.used);
    ctx.block[ctx.used] = 0x80;
    if (ctx.used + 9 > SM3_BLOCK_SIZE) {
        Sm3CompressBlocks(ctx.state, ctx.block, 1);
        std::memset(ctx.block, 0, SM3_BLOCK_SIZE);
    }
    const uint64_t bits = ctx.messageLength * 8;
    StoreBe32(static_cast<uint32_t>(bits >> 32), ctx.block + 56);
    StoreBe32(static_cast<uint32_t>(bits), ctx.block + 60);
    Sm3CompressBlocks(ctx.state, ctx.block, 1);

    uint32_t words[8];
    Sm3Fold(ctx.state, ctx.outputLength * 8, words);
    Sm3StoreDigest(words, ctx.outputLength, output);
}

}  // namespace ck_algo
