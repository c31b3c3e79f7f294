// The library's SM3 (through its digest method record) against OpenSSL's
// built-in SM3, both through EVP_DigestInit_ex / Update / Final on a reused
// context, in one run.
#include <benchmark/benchmark.h>

#include <vector>

#include "algo/openssl_legacy.h"
#include "algo/sm3_method.h"

namespace {

void RunDigest(benchmark::State& state, const EVP_MD* md) {
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> message(size);
    for (size_t i = 0; i < size; ++i) message[i] = static_cast<unsigned char>(i * 131 + 7);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char out[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, message.data(), message.size());
        EVP_DigestFinal_ex(ctx, out, nullptr);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_Sm3_Library(benchmark::State& state) { RunDigest(state, ck_algo::GetSm3Method()); }
void BM_Sm3_OpenSslBuiltin(benchmark::State& state) { RunDigest(state, EVP_sm3()); }

}  // namespace

BENCHMARK(BM_Sm3_Library)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_Sm3_OpenSslBuiltin)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);
