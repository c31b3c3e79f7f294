#include "algo/sm3.h"

#include <atomic>
#include <cstring>

#include "algo/sm3_rounds.h"

namespace ck_algo {
namespace {

using sm3_detail::CompressBlocksFn;
using sm3_detail::kRound;
using sm3_detail::P0;
using sm3_detail::P1;
using sm3_detail::Rotl;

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

// The portable rounds keep a sliding window of sixteen message words in W and
// compute the next word as the rounds go: W[j & 15] holds W_j, W'_j is W_j ^
// W_j+4.
#define SM3_W(j) W[(j) & 15]
#define SM3_WP(j) (W[(j) & 15] ^ W[((j) + 4) & 15])

// Replaces W[k] (word j - 16) by word j = k + 16 (mod 16) of the expansion.
// The fence keeps the window in memory: otherwise the compiler carries the
// sixteen words in registers, runs out of them next to the eight state words
// and spills, which costs more than reading each word where it is used.
#define SM3_EXPAND(k)                                                          \
    W[k] = P1(W[k] ^ W[((k) + 7) & 15] ^ Rotl(W[((k) + 13) & 15], 15)) ^       \
           Rotl(W[((k) + 3) & 15], 7) ^ W[((k) + 10) & 15];                    \
    std::atomic_signal_fence(std::memory_order_seq_cst)

// Group r needs W_4r+4 to W_4r+7 for its W'; they replace words of group
// r - 3, which has run.
#define SM3_EXPAND_BEFORE(r)                                                   \
    if ((r) >= 3) {                                                            \
        SM3_EXPAND((4 * (r) + 4) & 15);                                        \
        SM3_EXPAND((4 * (r) + 5) & 15);                                        \
        SM3_EXPAND((4 * (r) + 6) & 15);                                        \
        SM3_EXPAND((4 * (r) + 7) & 15);                                        \
    }

// Not inlined, so that W stays memory the caller owns, which the fences
// above apply to.
SM3_NOINLINE void CompressWords(uint32_t W[16], uint32_t state[8]) {
    SM3_LOAD_STATE(state);
    SM3_ALL_ROUNDS(SM3_EXPAND_BEFORE);
    SM3_FOLD_STATE(state);
}

#undef SM3_W
#undef SM3_WP
#undef SM3_EXPAND
#undef SM3_EXPAND_BEFORE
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

// The function of path, or null when this build or processor cannot run it.
CompressBlocksFn PathFunction(Sm3Path path) {
    switch (path) {
    case Sm3Path::Portable:
        return &CompressBlocksPortable;
    case Sm3Path::AvxBmi2:
#if SM3_HAVE_X86_64_PATHS
        return sm3_detail::CpuHasAvxBmi2() ? &sm3_detail::CompressBlocksAvxBmi2 : nullptr;
#else
        return nullptr;
#endif
    }
    return nullptr;
}

// Fastest first.
constexpr Sm3Path kPathsByPreference[] = {Sm3Path::AvxBmi2, Sm3Path::Portable};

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
