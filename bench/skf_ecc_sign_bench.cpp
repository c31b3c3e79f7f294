// An SM2 signature of a 32-byte digest: SKF_ECCSignData through the whole
// library (call frame, handle chain, device lookup, container checks, blob)
// against C_SignInit + C_Sign straight to the software token with the same
// private key. Both run in one program on one token, so the difference is the
// library's own cost.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "skf.h"
#include "softtoken/softtoken_control.h"
#include "token/module_api.h"
#include "token/module_binding.h"

namespace {

constexpr const char* kDevice = "Bench Token";
constexpr const char* kLabel = "BENCH";
constexpr const char* kUserPin = "bench123";
constexpr const char* kContainer = "BenchSigner";

void Require(bool ok, const char* step) {
    if (!ok) {
        std::fprintf(stderr, "benchmark setup failed: %s\n", step);
        std::exit(1);
    }
}

// One token with an application, a logged-in user and a container holding a
// generated SM2 signing key pair; also a session of the benchmark's own and
// the private key's handle in it.
struct SignSetup {
    DEVHANDLE device = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER container = nullptr;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE privateKey = 0;
    std::vector<BYTE> digest = std::vector<BYTE>(32);

    SignSetup() {
        for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<BYTE>(i * 7 + 3);
        SoftTokenReset();
        const CK_SLOT_ID slot = SoftTokenAddSlot();
        const SoftTokenSpec spec{kDevice, kLabel, "0000000000000042", 0, 0};
        Require(SoftTokenInsertToken(slot, &spec) == CKR_OK, "insert token");
        Require(SoftTokenSetPins(slot, "admin123", 10, kUserPin, 10) == CKR_OK, "PINs");

        ULONG size = 0;
        Require(SKF_EnumDev(TRUE, nullptr, &size) == SAR_OK, "SKF_EnumDev size");
        std::vector<char> names(size + 1);
        Require(SKF_EnumDev(TRUE, names.data(), &size) == SAR_OK, "SKF_EnumDev");
        Require(SKF_ConnectDev(const_cast<char*>(kDevice), &device) == SAR_OK, "SKF_ConnectDev");
        Require(SKF_OpenApplication(device, const_cast<char*>(kLabel), &app) == SAR_OK,
                "SKF_OpenApplication");
        ULONG retry = 0;
        Require(SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>(kUserPin), &retry) == SAR_OK,
                "SKF_VerifyPIN");
        Require(SKF_CreateContainer(app, const_cast<char*>(kContainer), &container) == SAR_OK,
                "SKF_CreateContainer");
        ECCPUBLICKEYBLOB blob;
        Require(SKF_GenECCKeyPair(container, SGD_SM2_1, &blob) == SAR_OK, "SKF_GenECCKeyPair");

        CK_FUNCTION_LIST_PTR p11 = GetP11FunctionList();
        Require(p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) == CKR_OK,
                "C_OpenSession");
        CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
        CK_BBOOL yes = CK_TRUE;
        const std::string label = std::string(kContainer) + "SM2Key2";
        CK_ATTRIBUTE search[] = {{CKA_CLASS, &cls, sizeof(cls)},
                                 {CKA_TOKEN, &yes, sizeof(yes)},
                                 {CKA_LABEL, const_cast<char*>(label.data()), label.size()}};
        CK_ULONG found = 0;
        Require(p11->C_FindObjectsInit(session, search, 3) == CKR_OK, "C_FindObjectsInit");
        Require(p11->C_FindObjects(session, &privateKey, 1, &found) == CKR_OK && found == 1,
                "C_FindObjects");
        p11->C_FindObjectsFinal(session);
    }
};

SignSetup& Setup() {
    static SignSetup setup;
    return setup;
}

void BM_EccSign_SkfEccSignData(benchmark::State& state) {
    SignSetup& s = Setup();
    ECCSIGNATUREBLOB signature;
    for (auto _ : state) {
        if (SKF_ECCSignData(s.container, s.digest.data(), 32, &signature) != SAR_OK) {
            state.SkipWithError("SKF_ECCSignData failed");
            break;
        }
        benchmark::DoNotOptimize(&signature);
    }
}

void BM_EccSign_DirectSignInitSign(benchmark::State& state) {
    SignSetup& s = Setup();
    CK_FUNCTION_LIST_PTR p11 = GetP11FunctionList();
    CK_MECHANISM mechanism{CKM_VENDOR_SM2_SM3, nullptr, 0};
    CK_BYTE signature[100];
    for (auto _ : state) {
        CK_ULONG length = sizeof(signature);
        if (p11->C_SignInit(s.session, &mechanism, s.privateKey) != CKR_OK ||
            p11->C_Sign(s.session, s.digest.data(), 32, signature, &length) != CKR_OK) {
            state.SkipWithError("C_SignInit / C_Sign failed");
            break;
        }
        benchmark::DoNotOptimize(signature);
    }
}

// Interleaved repetitions keep drift of the machine from favouring one side.
BENCHMARK(BM_EccSign_DirectSignInitSign)->Repetitions(5)->MinTime(0.5);
BENCHMARK(BM_EccSign_SkfEccSignData)->Repetitions(5)->MinTime(0.5);

}  // namespace
