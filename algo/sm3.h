// The library's own SM3 hash (GB/T 32905): the per-message state and the
// functions that run it. The digest methods that OpenSSL calls (sm3_method.h)
// are thin wrappers around these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ck_algo {

// The state of one message. OpenSSL allocates ctx_size bytes for it and hands
// it to the method functions; the three methods differ only in outputLength.
struct Sm3Context {
    uint32_t state[8];     // V0 to V7
    uint32_t outputLength; // 32, 24 or 20 bytes
    uint8_t block[64];     // a partial block between calls
    uint32_t used;         // bytes in block, 0 to 63 between calls
    uint64_t messageLength;  // bytes hashed so far
};

constexpr uint32_t SM3_BLOCK_SIZE = 64;
constexpr uint32_t SM3_DIGEST_SIZE = 32;

// Starts a new message whose digest is outputLength bytes (32, 24 or 20).
void Sm3Start(Sm3Context& ctx, uint32_t outputLength);
// Hashes count bytes (count may be 0; data may then be null).
void Sm3Feed(Sm3Context& ctx, const uint8_t* data, size_t count);
// Pads, compresses the last block(s), folds and writes outputLength bytes.
void Sm3Finish(Sm3Context& ctx, uint8_t* output);

// 64 bytes to sixteen big-endian words.
void Sm3LoadBlock(const uint8_t* block, uint32_t words[16]);
// The compression function CF over sixteen message words; the new state
// replaces state.
void Sm3Compress(const uint32_t words[16], uint32_t state[8]);
// Compresses count whole 64-byte blocks read straight from data, on the
// active path (below).
void Sm3CompressBlocks(uint32_t state[8], const uint8_t* data, size_t count);
// Folds the final state to outputBits (256, 192 or 160) into eight words.
void Sm3Fold(const uint32_t state[8], uint32_t outputBits, uint32_t words[8]);
// Writes the first outputLength / 4 words big-endian.
void Sm3StoreDigest(const uint32_t words[8], uint32_t outputLength, uint8_t* output);

// The ways of compressing blocks. Every path gives the same results; on first
// use the library picks the fastest one the processor runs.
enum class Sm3Path {
    Portable,           // plain C++, on every processor
    AvxBmi2,            // x86 with AVX and BMI2: the fewest instructions
    AvxBmi2ShortChain,  // the same processors: the shorter chain in the expansion
    AvxBmi2Registers,   // the same, its rounds in assembly scheduled for the registers
    Avx512Registers,    // those rounds, the expansion in AVX-512VL instructions
};

// True when this build and this processor can run path.
bool Sm3PathSupported(Sm3Path path);
// The path every later compression takes.
Sm3Path Sm3ActivePath();
// Makes path the active one, for tests and benchmarks that compare the paths;
// false, and nothing changed, when the path is not supported.
bool Sm3SelectPath(Sm3Path path);
// Back to the path the library picks by itself.
void Sm3SelectBestPath();

}  // namespace ck_algo
