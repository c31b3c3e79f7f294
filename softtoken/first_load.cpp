// A first-load option for trying the token with outside PKCS#11 tools. When
// the environment variable SOFTTOKEN_FIRST_LOAD_PIN holds 1 to 16 bytes, the
// first-load token gets an application: label "SoftToken", that value as
// administrator and user PIN (10 retries each), and two RSA key pairs as
// token objects (2048 bits with CKA_ID 01 and label "rsa-2048", 1024 bits
// with CKA_ID 02 and label "rsa-1024"; public keys public, private keys
// private). Without the variable the first load is as always.
#include <cstdlib>
#include <cstring>

#include "softtoken/mechanisms.h"
#include "softtoken/module_state.h"

namespace softtoken {

namespace {

constexpr const char* kFirstLoadPinVariable = "SOFTTOKEN_FIRST_LOAD_PIN";
constexpr CK_ULONG kFirstLoadRetries = 10;

struct FirstLoadKey {
    CK_ULONG bits;
    CK_BYTE id;
    const char* label;
};

const FirstLoadKey kFirstLoadKeys[] = {{2048, 1, "rsa-2048"}, {1024, 2, "rsa-1024"}};

void AddKeyPair(ModuleState& state, CK_SLOT_ID slot, const FirstLoadKey& key) {
    AttributeMap pub, priv;
    for (AttributeMap* object : {&pub, &priv}) {
        (*object)[CKA_TOKEN] = MakeBool(true);
        (*object)[CKA_ID] = Bytes{key.id};
        (*object)[CKA_LABEL] = Bytes(key.label, key.label + std::strlen(key.label));
    }
    pub[CKA_CLASS] = MakeUlong(CKO_PUBLIC_KEY);
    pub[CKA_PRIVATE] = MakeBool(false);
    pub[CKA_MODULUS_BITS] = MakeUlong(key.bits);
    priv[CKA_CLASS] = MakeUlong(CKO_PRIVATE_KEY);
    priv[CKA_PRIVATE] = MakeBool(true);
    CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    if (GenerateKeyPair(mechanism, pub, priv) != CKR_OK) return;
    state.AddObject(slot, 0, std::move(pub));
    state.AddObject(slot, 0, std::move(priv));
}

}  // namespace

void PrepareFirstLoadToken(ModuleState& state, CK_SLOT_ID slot) {
    const char* pin = std::getenv(kFirstLoadPinVariable);
    if (pin == nullptr) return;
    const std::size_t length = std::strlen(pin);
    if (length == 0 || length > 16) return;
    CK_RV rv;
    Token* token = state.FindToken(slot, rv);
    if (token == nullptr) return;
    token->SetLabel("SoftToken", std::strlen("SoftToken"));
    const auto* bytes = reinterpret_cast<const CK_BYTE*>(pin);
    token->SetPin(kPinRefAdmin, Pin(bytes, length, kFirstLoadRetries));
    token->SetPin(kPinRefUser, Pin(bytes, length, kFirstLoadRetries));
    for (const FirstLoadKey& key : kFirstLoadKeys) AddKeyPair(state, slot, key);
}

}  // namespace softtoken
