#include "token/mid_sm2_key_pair.h"

#include <cstring>

#include "token/attr_template.h"
#include "token/ck_exception.h"
#include "token/module_api.h"
#include "token/object_labels.h"

namespace {

void AddBytes(AttrTemplate& t, CK_ATTRIBUTE_TYPE type, const std::vector<uint8_t>& value) {
    t.Add(type, value.data(), static_cast<CK_ULONG>(value.size()));
}

// A coordinate as width bytes: a shorter value is right-aligned behind zero
// bytes, a longer one loses only leading zero bytes; anything else is refused.
void TakeCoordinate(const AttrTemplate& read, CK_ATTRIBUTE_TYPE type, std::size_t width,
                    std::vector<uint8_t>& out) {
    const auto* value = static_cast<const uint8_t*>(read.GetValue(type));
    std::size_t length = value != nullptr ? read.GetValueLength(type) : 0;
    while (length > width && *value == 0) {
        ++value;
        --length;
    }
    if (length > width) {
        ThrowCkError(CKR_ATTRIBUTE_VALUE_INVALID);
    }
    out.assign(width, 0);
    if (length != 0) {
        std::memcpy(out.data() + (width - length), value, length);
    }
}

}  // namespace

MidSm2KeyPair::MidSm2KeyPair(ck_algo::AlgorithmId algorithm, CK_SLOT_ID slotId, bool tokenFlag,
                             const std::string& containerName, uint32_t keySpec,
                             bool usesAmpLabels)
    : MidAsymKeyPair(algorithm, slotId, tokenFlag, containerName, keySpec, usesAmpLabels) {
    // Called on this class directly: the kind is complete here.
    MidSm2KeyPair::BuildLabels();
    MidSm2KeyPair::SetMechanisms();
    SetPrivateKeyHandle(0, false);
    FindPublicKey();
    FindCertificate();
}

MidSm2KeyPair::~MidSm2KeyPair() = default;

void MidSm2KeyPair::SetMechanisms() {
    SignMechanisms()[ck_algo::ALG_SM3] = CKM_VENDOR_SM2_SM3;
    SetEncryptMechanism(CKM_VENDOR_SM2_ENCRYPT);
}

void MidSm2KeyPair::BuildLabels() {
    SetKeyLabel(MakeSm2KeyLabel(GetContainerName(), GetKeySpec(), GetUsesAmpLabels()));
    SetCertLabel(MakeCertLabel(GetContainerName(), GetKeySpec(), GetUsesAmpLabels()));
}

void MidSm2KeyPair::ReadKeyBits() {
    if (GetPublicKeyHandle() == 0) {
        return;
    }
    AttrTemplate read;
    read.Add(CKA_VENDOR_SM2_BITS, nullptr, 0);
    Session().ReadAttributes(GetPublicKeyHandle(), read);
    const void* value = read.GetValue(CKA_VENDOR_SM2_BITS);
    CK_ULONG bits = 0;
    if (value != nullptr && read.GetValueLength(CKA_VENDOR_SM2_BITS) == sizeof(bits)) {
        std::memcpy(&bits, value, sizeof(bits));
    }
    SetKeyBits(static_cast<uint32_t>(bits));
}

void MidSm2KeyPair::DoGenerate(uint32_t bits) {
    SetKeyBits(bits);
    const bool tf = GetTokenFlag();

    AttrTemplate pub;
    pub.AddULong(CKA_CLASS, CKO_PUBLIC_KEY);
    pub.AddBool(CKA_TOKEN, tf);
    pub.AddBool(CKA_PRIVATE, false);
    pub.AddULong(CKA_KEY_TYPE, CKK_VENDOR_SM2);
    pub.AddLabel(GetKeyLabel());
    pub.AddULong(CKA_VENDOR_SM2_BITS, bits);

    AttrTemplate priv;
    priv.AddULong(CKA_CLASS, CKO_PRIVATE_KEY);
    priv.AddBool(CKA_TOKEN, tf);
    priv.AddBool(CKA_PRIVATE, true);
    priv.AddULong(CKA_KEY_TYPE, CKK_VENDOR_SM2);
    priv.AddLabel(GetKeyLabel());
    priv.AddBool(CKA_SENSITIVE, true);
    priv.AddBool(CKA_EXTRACTABLE, false);

    CK_MECHANISM mechanism{CKM_VENDOR_SM2_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    Session().GenerateKeyPair(&mechanism, pub, priv, &publicKey, &privateKey);
    SetPublicKeyHandle(publicKey);
    SetPrivateKeyHandle(privateKey, true);
}

void MidSm2KeyPair::ImportPrivateKey(const Sm2PrivateKeyData& key) {
    FinishPendingOperation();
    FindPrivateKey();
    if (GetPrivateKeyHandle() != 0) {
        DestroyHandle(GetPrivateKeyHandle());
        SetPrivateKeyHandle(0, false);
    }
    SetKeyBits(static_cast<uint32_t>(8 * key.D.size()));
    const bool tf = GetTokenFlag();

    AttrTemplate create;
    create.AddULong(CKA_CLASS, CKO_PRIVATE_KEY);
    create.AddBool(CKA_TOKEN, tf);
    create.AddBool(CKA_PRIVATE, tf);
    create.AddULong(CKA_KEY_TYPE, CKK_VENDOR_SM2);
    create.AddLabel(GetKeyLabel());
    AddBytes(create, CKA_VENDOR_SM2_D, key.D);
    create.AddBool(CKA_SENSITIVE, true);
    create.AddBool(CKA_EXTRACTABLE, false);

    CK_OBJECT_HANDLE handle = 0;
    Session().CreateObject(create, &handle);
    SetPrivateKeyHandle(handle, true);
}

void MidSm2KeyPair::ImportPublicKey(const Sm2PublicKeyData& key) {
    FinishPendingOperation();
    if (GetPublicKeyHandle() != 0) {
        DestroyHandle(GetPublicKeyHandle());
        SetPublicKeyHandle(0);
    }
    SetKeyBits(static_cast<uint32_t>(8 * key.X.size()));

    AttrTemplate create;
    create.AddULong(CKA_CLASS, CKO_PUBLIC_KEY);
    create.AddBool(CKA_TOKEN, GetTokenFlag());
    create.AddBool(CKA_PRIVATE, false);
    create.AddULong(CKA_KEY_TYPE, CKK_VENDOR_SM2);
    create.AddLabel(GetKeyLabel());
    AddBytes(create, CKA_VENDOR_SM2_X, key.X);
    AddBytes(create, CKA_VENDOR_SM2_Y, key.Y);

    CK_OBJECT_HANDLE handle = 0;
    Session().CreateObject(create, &handle);
    SetPublicKeyHandle(handle);
}

void MidSm2KeyPair::ExportPublicKey(Sm2PublicKeyData& out) {
    out.tag = KEY_RECORD_TAG_SM2_TOKEN;
    AttrTemplate read;
    read.Add(CKA_VENDOR_SM2_X, nullptr, 0);
    read.Add(CKA_VENDOR_SM2_Y, nullptr, 0);
    Session().ReadAttributes(GetPublicKeyHandle(), read);
    std::size_t width = GetKeyBits() / 8;
    if (width == 0) {
        // No size known: the coordinates keep the length the module gives.
        width = read.GetValue(CKA_VENDOR_SM2_X) != nullptr
                    ? read.GetValueLength(CKA_VENDOR_SM2_X)
                    : 0;
    }
    std::vector<uint8_t> x;
    std::vector<uint8_t> y;
    TakeCoordinate(read, CKA_VENDOR_SM2_X, width, x);
    TakeCoordinate(read, CKA_VENDOR_SM2_Y, width, y);
    out.X.swap(x);
    out.Y.swap(y);
}
