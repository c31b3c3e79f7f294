// SM2 signing of a 32-byte digest on the software token: through
// MidAsymKeyPair::Sign against a direct C_SignInit + C_Sign with the same key
// on a session of its own. The difference is the token-object layer's
// overhead.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "softtoken/softtoken_control.h"
#include "token/ck_exception.h"
#include "token/mid_sm2_key_pair.h"
#include "token/module_api.h"
#include "token/module_binding.h"
#include "token/p11_session.h"

namespace {

constexpr const char* kPin = "12345678";

// The fixed private value both benchmarks sign with.
const uint8_t kPrivateValue[32] = {0x39, 0x45, 0x20, 0x8f, 0x7b, 0x21, 0x44, 0xb1,
                                   0x3f, 0x36, 0xe3, 0x8a, 0xc6, 0xd3, 0x9f, 0x95,
                                   0x88, 0x93, 0x93, 0x69, 0x28, 0x60, 0xb5, 0x1a,
                                   0x42, 0xfb, 0x81, 0xef, 0x4d, 0xf7, 0xc5, 0xb8};

// A fresh token with the user logged in and a container pair holding the
// fixed private key. Made anew by each benchmark, so that nothing another
// benchmark did to the software token matters.
struct SignEnvironment {
    std::unique_ptr<P11Session> login;
    std::unique_ptr<MidSm2KeyPair> pair;
    CK_BYTE digest[32];

    SignEnvironment() {
        CK_FUNCTION_LIST_PTR list = GetP11FunctionList();
        SoftTokenReset();
        list->C_Initialize(nullptr);
        const CK_SLOT_ID slot = SoftTokenAddSlot();
        const SoftTokenSpec spec{"Bench", "", "0000000000000001", 0, 0};
        SoftTokenInsertToken(slot, &spec);
        SoftTokenSetPin(slot, kPinRefUser, kPin, 10);
        login.reset(new P11Session(slot, false));
        login->Login(CKU_USER, reinterpret_cast<const CK_UTF8CHAR*>(kPin),
                     static_cast<CK_ULONG>(std::strlen(kPin)));
        pair.reset(new MidSm2KeyPair(ck_algo::ALG_SM2, slot, true, "Bench", 2, false));
        Sm2PrivateKeyData d;
        d.D.assign(kPrivateValue, kPrivateValue + sizeof(kPrivateValue));
        pair->ImportPrivateKey(d);
        for (int i = 0; i < 32; ++i) {
            digest[i] = static_cast<CK_BYTE>(i * 13 + 5);
        }
    }
};

void BM_Sm2Sign_MidAsymKeyPair(benchmark::State& state) {
    SignEnvironment env;
    CK_BYTE signature[64];
    for (auto _ : state) {
        CK_ULONG length = sizeof(signature);
        env.pair->Sign(env.digest, sizeof(env.digest), signature, &length, ck_algo::ALG_SM3);
        benchmark::DoNotOptimize(signature);
    }
}
BENCHMARK(BM_Sm2Sign_MidAsymKeyPair)->Unit(benchmark::kMicrosecond);

void BM_Sm2Sign_DirectPkcs11(benchmark::State& state) {
    SignEnvironment env;
    P11Session direct(env.pair->GetSlotId(), false);
    CK_FUNCTION_LIST_PTR list = direct.FunctionList();
    const CK_SESSION_HANDLE session = direct.Handle();
    const CK_OBJECT_HANDLE key = env.pair->GetPrivateKeyHandle();
    CK_MECHANISM mechanism{CKM_VENDOR_SM2_SM3, nullptr, 0};
    CK_BYTE signature[64];
    for (auto _ : state) {
        CK_ULONG length = sizeof(signature);
        if (list->C_SignInit(session, &mechanism, key) != CKR_OK ||
            list->C_Sign(session, env.digest, sizeof(env.digest), signature, &length) != CKR_OK) {
            state.SkipWithError("the token refused to sign");
            break;
        }
        benchmark::DoNotOptimize(signature);
    }
}
BENCHMARK(BM_Sm2Sign_DirectPkcs11)->Unit(benchmark::kMicrosecond);

}  // namespace
