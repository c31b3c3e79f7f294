// The library's SM3 against OpenSSL's, measured fairly: OpenSSL's SM3 method
// fetched once (EVP_MD_fetch) and one context reused, as a careful caller
// would; ours through the digest object (AlgSm3: Init, then Digest) and
// through the exported functions (SKF_DigestInit + SKF_Digest +
// SKF_CloseHandle per message).
//
// BM_Sm3_<way> measure each way alone. BM_Sm3_Interleaved runs the ways in
// turn, in short batches, within one run, and reports the median time of a
// message for each and the throughput ratios to OpenSSL (above 1: faster
// than OpenSSL): on a loaded machine only ratios taken side by side mean
// anything. The portable path of our SM3 runs in the same turns, forced with
// the internal selector. A chain of dependent adds, one cycle each, runs in
// the same turns too and gives the clock of the core (on machines without
// performance counters), from which each way's cycles per round follow:
// the time of a message over its blocks and 64 rounds a block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "algo/alg_factory.h"
#include "algo/openssl_legacy.h"
#include "algo/sm3.h"
#include "skf.h"

namespace {

std::vector<unsigned char> Message(size_t size) {
    std::vector<unsigned char> message(size);
    for (size_t i = 0; i < size; ++i) message[i] = static_cast<unsigned char>(i * 131 + 7);
    return message;
}

class OpenSslSm3 {
public:
    OpenSslSm3() : md_(EVP_MD_fetch(nullptr, "SM3", nullptr)), ctx_(EVP_MD_CTX_new()) {
        if (md_ == nullptr || ctx_ == nullptr) {
            std::fprintf(stderr, "OpenSSL has no SM3\n");
            std::exit(1);
        }
    }
    ~OpenSslSm3() {
        EVP_MD_CTX_free(ctx_);
        EVP_MD_free(md_);
    }
    OpenSslSm3(const OpenSslSm3&) = delete;
    OpenSslSm3& operator=(const OpenSslSm3&) = delete;

    void Run(const std::vector<unsigned char>& message, unsigned char* out) {
        EVP_DigestInit_ex(ctx_, md_, nullptr);
        EVP_DigestUpdate(ctx_, message.data(), message.size());
        EVP_DigestFinal_ex(ctx_, out, nullptr);
    }

private:
    EVP_MD* md_;
    EVP_MD_CTX* ctx_;
};

class InternalSm3 {
public:
    InternalSm3() : digest_(ck_algo::CreateDigest(ck_algo::ALG_SM3)) {}
    void Run(const std::vector<unsigned char>& message, unsigned char* out) {
        uint32_t length = 32;
        digest_->InitAndDigest(message.data(), static_cast<uint32_t>(message.size()), out, &length);
    }

private:
    std::unique_ptr<ck_algo::IAlgDigest> digest_;
};

void ExportedSm3(const std::vector<unsigned char>& message, unsigned char* out) {
    HANDLE hash = nullptr;
    ULONG length = 32;
    if (SKF_DigestInit(nullptr, SGD_SM3, nullptr, nullptr, 0, &hash) != SAR_OK ||
        SKF_Digest(hash, const_cast<BYTE*>(message.data()), static_cast<ULONG>(message.size()),
                   out, &length) != SAR_OK ||
        SKF_CloseHandle(hash) != SAR_OK) {
        std::fprintf(stderr, "the exported digest failed\n");
        std::exit(1);
    }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SM3_BENCH_HAVE_CLOCK 1
// The clock in Hz: a chain of dependent adds (one cycle each on every x86
// core) over the time it takes.
double MeasuredClock() {
    constexpr unsigned kLoops = 25000;  // 16 adds each: about 100 microseconds
    unsigned long counter = kLoops;
    unsigned long sum = 0;
    const auto start = std::chrono::steady_clock::now();
    __asm__ volatile(
        "1:\n\t"
        ".rept 16\n\t"
        "add $1, %1\n\t"
        ".endr\n\t"
        "dec %0\n\t"
        "jnz 1b"
        : "+r"(counter), "+r"(sum)
        :
        : "cc");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(sum);
    return 16.0 * kLoops / took.count();
}
#else
#define SM3_BENCH_HAVE_CLOCK 0
#endif

void SetThroughput(benchmark::State& state, size_t size) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_Sm3_OpenSsl(benchmark::State& state) {
    const auto message = Message(static_cast<size_t>(state.range(0)));
    OpenSslSm3 openssl;
    unsigned char out[32];
    for (auto _ : state) {
        openssl.Run(message, out);
        benchmark::DoNotOptimize(out);
    }
    SetThroughput(state, message.size());
}

void BM_Sm3_Internal(benchmark::State& state) {
    const auto message = Message(static_cast<size_t>(state.range(0)));
    InternalSm3 internal;
    unsigned char out[32];
    for (auto _ : state) {
        internal.Run(message, out);
        benchmark::DoNotOptimize(out);
    }
    SetThroughput(state, message.size());
}

void BM_Sm3_Exported(benchmark::State& state) {
    const auto message = Message(static_cast<size_t>(state.range(0)));
    unsigned char out[32];
    for (auto _ : state) {
        ExportedSm3(message, out);
        benchmark::DoNotOptimize(out);
    }
    SetThroughput(state, message.size());
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One iteration is one turn: a batch of each way, every way in the same
// order. A batch is about 20 microseconds long, short enough to fall between
// most interruptions of a loaded machine.
void BM_Sm3_Interleaved(benchmark::State& state) {
    const auto message = Message(static_cast<size_t>(state.range(0)));
    OpenSslSm3 openssl;
    InternalSm3 internal;
    unsigned char out[32];
    const int batch = static_cast<int>(std::max<size_t>(1, 20000 / (message.size() / 2 + 200)));
    enum { kOpenSsl, kInternal, kExported, kPortable, kWays };
    std::vector<double> perMessage[kWays];  // seconds
    std::vector<double> clockHz;            // Hz
    const ck_algo::Sm3Path best = ck_algo::Sm3ActivePath();

    for (auto _ : state) {
#if SM3_BENCH_HAVE_CLOCK
        clockHz.push_back(MeasuredClock());
#endif
        for (int way = 0; way < kWays; ++way) {
            ck_algo::Sm3SelectPath(way == kPortable ? ck_algo::Sm3Path::Portable : best);
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < batch; ++i) {
                switch (way) {
                case kOpenSsl: openssl.Run(message, out); break;
                case kExported: ExportedSm3(message, out); break;
                default: internal.Run(message, out); break;
                }
                benchmark::DoNotOptimize(out);
            }
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            perMessage[way].push_back(took.count() / batch);
        }
    }
    ck_algo::Sm3SelectPath(best);

    // Ratios of the medians, and of the fastest batches (what each way does
    // when nothing else gets in its way).
    const auto median = [&](int way) { return Median(perMessage[way]); };
    const auto fastest = [&](int way) {
        return *std::min_element(perMessage[way].begin(), perMessage[way].end());
    };
    state.counters["openssl_ns"] = median(kOpenSsl) * 1e9;
    state.counters["internal_ns"] = median(kInternal) * 1e9;
    state.counters["exported_ns"] = median(kExported) * 1e9;
    state.counters["internal_x"] = median(kOpenSsl) / median(kInternal);
    state.counters["exported_x"] = median(kOpenSsl) / median(kExported);
    state.counters["portable_x"] = median(kOpenSsl) / median(kPortable);
    state.counters["best_internal_x"] = fastest(kOpenSsl) / fastest(kInternal);
    state.counters["best_exported_x"] = fastest(kOpenSsl) / fastest(kExported);
    state.counters["best_portable_x"] = fastest(kOpenSsl) / fastest(kPortable);
#if SM3_BENCH_HAVE_CLOCK
    // Padding adds 9 bytes at least; the blocks a message takes.
    const double rounds = 64.0 * static_cast<double>((message.size() + 9 + 63) / 64);
    const double hz = Median(clockHz);
    state.counters["clock_ghz"] = hz * 1e-9;
    state.counters["openssl_cpr"] = median(kOpenSsl) * hz / rounds;
    state.counters["internal_cpr"] = median(kInternal) * hz / rounds;
    state.counters["exported_cpr"] = median(kExported) * hz / rounds;
    state.counters["portable_cpr"] = median(kPortable) * hz / rounds;
#endif
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWays * batch *
                            static_cast<int64_t>(message.size()));
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(64)->Arg(1024)->Arg(16 << 10)->Arg(1 << 20);
}

}  // namespace

BENCHMARK(BM_Sm3_OpenSsl)->Apply(Sizes);
BENCHMARK(BM_Sm3_Internal)->Apply(Sizes);
BENCHMARK(BM_Sm3_Exported)->Apply(Sizes);
BENCHMARK(BM_Sm3_Interleaved)->Apply(Sizes);
