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

void MidSm2KeyPair::ReadKeyBits() { ReadKeyBitsFrom(CKA_VENDOR_SM2_BITS); }

void MidSm2KeyPair::DoGenerate(uint32_t bits) {
    SetKeyBits(bits);

    AttrTemplate pub;
    AddKeyTemplateHead(pub, CKO_PUBLIC_KEY, false, CKK_VENDOR_SM2);
    pub.AddULong(CKA_VENDOR_SM2_BITS, bits);

    AttrTemplate priv;
    AddKeyTemplateHead(priv, CKO_PRIVATE_KEY, true, CKK_VENDOR_SM2);
    priv.AddBool(CKA_SENSITIVE, true);
    priv.AddBool(CKA_EXTRACTABLE, false);

    GenerateObjects(CKM_VENDOR_SM2_KEY_PAIR_GEN, pub, priv);
}

void MidSm2KeyPair::PrivateKeyTemplate(const Sm2PrivateKeyData& key, AttrTemplate& t) const {
    AddKeyTemplateHead(t, CKO_PRIVATE_KEY, GetTokenFlag(), CKK_VENDOR_SM2);
    AddBytes(t, CKA_VENDOR_SM2_D, key.D);
    t.AddBool(CKA_SENSITIVE, true);
    t.AddBool(CKA_EXTRACTABLE, false);
}

void MidSm2KeyPair::PublicKeyTemplate(const Sm2PublicKeyData& key, AttrTemplate& t) const {
    AddKeyTemplateHead(t, CKO_PUBLIC_KEY, false, CKK_VENDOR_SM2);
    AddBytes(t, CKA_VENDOR_SM2_X, key.X);
    AddBytes(t, CKA_VENDOR_SM2_Y, key.Y);
}

void MidSm2KeyPair::ImportPrivateKey(const Sm2PrivateKeyData& key) {
    AttrTemplate create;
    PrivateKeyTemplate(key, create);
    ReplaceKeys(nullptr, &create, static_cast<uint32_t>(8 * key.D.size()));
}

void MidSm2KeyPair::ImportPublicKey(const Sm2PublicKeyData& key) {
    AttrTemplate create;
    PublicKeyTemplate(key, create);
    ReplaceKeys(&create, nullptr, static_cast<uint32_t>(8 * key.X.size()));
}

void MidSm2KeyPair::ImportKeyPair(const Sm2PublicKeyData& publicKey,
                                  const Sm2PrivateKeyData& privateKey) {
    AttrTemplate pub;
    PublicKeyTemplate(publicKey, pub);
    AttrTemplate priv;
    PrivateKeyTemplate(privateKey, priv);
    ReplaceKeys(&pub, &priv, static_cast<uint32_t>(8 * publicKey.X.size()));
}

void MidSm2KeyPair::ExportPublicKey(Sm2PublicKeyData& out) {
    out.tag = KEY_RECORD_TAG_SM2_TOKEN;
    AttrTemplate read;
    read.Add(CKA_VENDOR_SM2_X, nullptr, 0);
    read.Add(CKA_VENDOR_SM2_Y, nullptr, 0);
    ReadPublicKeyAttributes(read);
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
