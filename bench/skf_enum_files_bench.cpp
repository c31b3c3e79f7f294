// Listing 128 files of 32-character names: SKF_EnumFiles through the library
// (call frame, device lookup, the module's records turned into a name list)
// against AuxEnumFiles straight to the software token. The difference is the
// library's own cost, most of it the trimming of each name.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "skf.h"
#include "softtoken/softtoken_control.h"
#include "token/module_api.h"
#include "token/module_binding.h"

namespace {

constexpr const char* kDevice = "Files Bench";
constexpr const char* kLabel = "FILES";
constexpr int kFiles = 128;

void Require(bool ok, const char* step) {
    if (!ok) {
        std::fprintf(stderr, "benchmark setup failed: %s\n", step);
        std::exit(1);
    }
}

// A fresh token whose application holds 128 files; made anew by each
// benchmark, so that nothing another benchmark did to the token matters.
struct FilesEnvironment {
    CK_SLOT_ID slot = 0;
    DEVHANDLE device = nullptr;
    HAPPLICATION app = nullptr;

    FilesEnvironment() {
        SoftTokenReset();
        GetP11FunctionList()->C_Initialize(nullptr);
        slot = SoftTokenAddSlot();
        const SoftTokenSpec spec{kDevice, kLabel, "0000000000000128", 0, 0};
        Require(SoftTokenInsertToken(slot, &spec) == CKR_OK, "insert token");
        Require(SoftTokenSetPins(slot, "admin123", 10, "user1234", 10) == CKR_OK, "PINs");
        ULONG size = 0;
        Require(SKF_EnumDev(TRUE, nullptr, &size) == SAR_OK, "SKF_EnumDev");
        Require(SKF_ConnectDev(const_cast<char*>(kDevice), &device) == SAR_OK, "SKF_ConnectDev");
        Require(SKF_OpenApplication(device, const_cast<char*>(kLabel), &app) == SAR_OK,
                "SKF_OpenApplication");
        for (int i = 0; i < kFiles; ++i) {
            std::string name = "file-" + std::to_string(i);
            name.resize(32, 'x');
            Require(SKF_CreateFile(app, &name[0], 0, SECURE_ANYONE_ACCOUNT,
                                   SECURE_ANYONE_ACCOUNT) == SAR_OK,
                    "SKF_CreateFile");
        }
    }

    ~FilesEnvironment() {
        SKF_CloseApplication(app);
        SKF_DisConnectDev(device);
    }
};

void BM_EnumFiles128_SkfEnumFiles(benchmark::State& state) {
    FilesEnvironment env;
    std::vector<char> list(kFiles * 33 + 1);
    for (auto _ : state) {
        ULONG size = static_cast<ULONG>(list.size());
        if (SKF_EnumFiles(env.app, list.data(), &size) != SAR_OK) {
            state.SkipWithError("SKF_EnumFiles failed");
            break;
        }
        benchmark::DoNotOptimize(list.data());
    }
}

void BM_EnumFiles128_AuxEnumFiles(benchmark::State& state) {
    FilesEnvironment env;
    std::vector<FileRecord> records(kMaxFileRecords);
    for (auto _ : state) {
        CK_ULONG count = kMaxFileRecords;
        if (GetAuxFunctionList()->AuxEnumFiles(env.slot, records.data(), &count) != CKR_OK) {
            state.SkipWithError("AuxEnumFiles failed");
            break;
        }
        benchmark::DoNotOptimize(records.data());
    }
}

}  // namespace

BENCHMARK(BM_EnumFiles128_SkfEnumFiles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnumFiles128_AuxEnumFiles)->Unit(benchmark::kMicrosecond);
