// The raw RSA 2048 private operation through AlgRsaPrivate against a direct
// EVP_PKEY_sign call without padding on the same key.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "algo/alg_factory.h"
#include "algo/openssl_context.h"
#include "algo/openssl_legacy.h"
#include "algo/rsa_key_components.h"
#include "algo/rsa_key_generation.h"

namespace {

struct Rsa2048 {
    ck_algo::RsaPublicComponents pub;
    ck_algo::RsaPrivateComponents priv;
    EVP_PKEY* rsa = nullptr;
    std::vector<unsigned char> block;

    Rsa2048() : block(256) {
        ck_algo::GenerateRsaKey(pub, priv, 2048);
        ck_algo::LoadRsaPrivateComponents(priv, rsa);
        // The cast keeps the low eight bits: i = 9 gives 262, stored as 6.
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 29 + 1);
        // Unpadded RSA needs the block, read as a big-endian number, to be below the modulus; a
        // 2048-bit modulus never starts with a zero byte.
        block[0] = 0;
    }
    ~Rsa2048() { ck_algo::ReleaseRsaKey(rsa); }
};

// Built on first use and shared by both benchmarks, outside their timed loops.
const Rsa2048& Key() {
    static const Rsa2048 key;
    return key;
}

void BM_Rsa2048Private_AlgRsaPrivate(benchmark::State& state) {
    const Rsa2048& key = Key();
    // Made before the loop, so its construction is not timed.
    std::unique_ptr<ck_algo::IAlgRsa> object(ck_algo::CreateRsaPrivate(key.priv));
    std::vector<unsigned char> out(256);
    for (auto _ : state) {
        uint32_t length = 256;
        object->Encrypt(key.block.data(), 256, out.data(), &length);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_Rsa2048Private_EvpPkeySign(benchmark::State& state) {
    const Rsa2048& key = Key();
    std::vector<unsigned char> out(256);
    for (auto _ : state) {
        // Made and freed in each iteration, so the timing includes the context's cost.
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(ck_algo::LibraryOsslContext(), key.rsa, nullptr);
        size_t length = out.size();
        EVP_PKEY_sign_init(ctx);
        // Must follow EVP_PKEY_sign_init; the default PKCS #1 v1.5 padding takes at least 11
        // bytes, so a 256-byte input would not fit.
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
        EVP_PKEY_sign(ctx, out.data(), &length, key.block.data(), key.block.size());
        EVP_PKEY_CTX_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
}

}  // namespace

BENCHMARK(BM_Rsa2048Private_AlgRsaPrivate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rsa2048Private_EvpPkeySign)->Unit(benchmark::kMicrosecond);
