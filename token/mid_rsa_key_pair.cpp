/*
 * Supplies the RSA part of a key pair: labels, mechanisms, and the attribute templates for
 * generating, importing and exporting keys. The methods here only fill templates; the base class
 * sends them to the module, swaps the handles and retires the old objects. Imports end in
 * ReplaceKeys, generation in GenerateObjects. The constructor must set the labels before it
 * searches, because objects are found by label.
 */
#include "token/mid_rsa_key_pair.h"

#include <cstring>

#include "token/attr_template.h"
#include "token/ck_exception.h"
#include "token/module_api.h"
#include "token/object_labels.h"

namespace {

// The fixed public exponent of generated keys: 65537 in 4 big-endian bytes.
const CK_BYTE kPublicExponent[4] = {0x00, 0x01, 0x00, 0x01};

// The width of the exponent the library exchanges with its callers.
constexpr std::size_t kExponentLength = 4;

// The length is the vector's size in bytes, so a leading zero byte in a key record goes out as
// part of the value.
void AddBytes(AttrTemplate& t, CK_ATTRIBUTE_TYPE type, const std::vector<uint8_t>& value) {
    t.Add(type, value.data(), static_cast<CK_ULONG>(value.size()));
}

}  // namespace

MidRsaKeyPair::MidRsaKeyPair(ck_algo::AlgorithmId algorithm, CK_SLOT_ID slotId, bool tokenFlag,
                             const std::string& containerName, uint32_t keySpec,
                             bool usesAmpLabels)
    : MidAsymKeyPair(algorithm, slotId, tokenFlag, containerName, keySpec, usesAmpLabels) {
    // Called on this class directly: the kind is complete here.
    MidRsaKeyPair::BuildLabels();
    MidRsaKeyPair::SetMechanisms();
    // The private key is left unknown here and not searched for: on a token pair that search needs
    // a logged-in user, while the two searches below must work without one.
    SetPrivateKeyHandle(0, false);
    FindPublicKey();
    FindCertificate();
}

MidRsaKeyPair::~MidRsaKeyPair() = default;

void MidRsaKeyPair::SetMechanisms() {
    SignMechanisms()[ck_algo::ALG_SHA1] = CKM_VENDOR_RSA_SHA1;
    SignMechanisms()[ck_algo::ALG_MD5] = CKM_VENDOR_RSA_MD5;
    SetEncryptMechanism(CKM_RSA_PKCS);
}

void MidRsaKeyPair::BuildLabels() {
    SetKeyLabel(MakeRsaKeyLabel(GetContainerName(), GetKeySpec(), GetUsesAmpLabels()));
    SetCertLabel(MakeCertLabel(GetContainerName(), GetKeySpec(), GetUsesAmpLabels()));
}

// Only the public-key object is asked, so the size can be read before any login.
void MidRsaKeyPair::ReadKeyBits() { ReadKeyBitsFrom(CKA_MODULUS_BITS); }

void MidRsaKeyPair::DoGenerate(uint32_t bits) {
    SetKeyBits(bits);

    AttrTemplate pub;
    // CKA_PRIVATE is false, which lets FindPublicKey see the object in a session without a login.
    AddKeyTemplateHead(pub, CKO_PUBLIC_KEY, false, CKK_RSA);
    pub.Add(CKA_PUBLIC_EXPONENT, kPublicExponent, sizeof(kPublicExponent));
    pub.AddULong(CKA_MODULUS_BITS, bits);

    AttrTemplate priv;
    // The token flag doubles as CKA_PRIVATE: true for a token pair, whose private key then needs a
    // login, and false for a temporary pair, which works without one.
    AddKeyTemplateHead(priv, CKO_PRIVATE_KEY, GetTokenFlag(), CKK_RSA);
    // With these two attributes the module neither reveals the private values in plain text nor
    // lets the key be wrapped out.
    priv.AddBool(CKA_SENSITIVE, true);
    priv.AddBool(CKA_EXTRACTABLE, false);

    GenerateObjects(CKM_RSA_PKCS_KEY_PAIR_GEN, pub, priv);
}

void MidRsaKeyPair::PrivateKeyTemplate(const RsaPrivateKeyData& key, AttrTemplate& t) const {
    // Without CKA_PRIVATE_EXPONENT: the token gets n, e and the CRT values.
    AddKeyTemplateHead(t, CKO_PRIVATE_KEY, GetTokenFlag(), CKK_RSA);
    AddBytes(t, CKA_MODULUS, key.n);
    AddBytes(t, CKA_PUBLIC_EXPONENT, key.e);
    AddBytes(t, CKA_PRIME_1, key.p);
    AddBytes(t, CKA_PRIME_2, key.q);
    AddBytes(t, CKA_EXPONENT_1, key.dp);
    AddBytes(t, CKA_EXPONENT_2, key.dq);
    AddBytes(t, CKA_COEFFICIENT, key.qinv);
    t.AddBool(CKA_SENSITIVE, true);
    t.AddBool(CKA_EXTRACTABLE, false);
}

void MidRsaKeyPair::PublicKeyTemplate(const std::vector<uint8_t>& n, const std::vector<uint8_t>& e,
                                      AttrTemplate& t) const {
    AddKeyTemplateHead(t, CKO_PUBLIC_KEY, false, CKK_RSA);
    AddBytes(t, CKA_MODULUS, n);
    AddBytes(t, CKA_PUBLIC_EXPONENT, e);
}

void MidRsaKeyPair::ImportPrivateKey(const RsaPrivateKeyData& key) {
    AttrTemplate create;
    PrivateKeyTemplate(key, create);
    // The size is counted from the bytes of the modulus, for example 256 bytes give 2048 bits. The
    // null first template leaves the public key alone.
    ReplaceKeys(nullptr, &create, static_cast<uint32_t>(8 * key.n.size()));
}

void MidRsaKeyPair::ImportPublicKey(const RsaPublicKeyData& key) {
    AttrTemplate create;
    PublicKeyTemplate(key.n, key.e, create);
    // The template holds no CKA_MODULUS_BITS, so the size is handed over separately.
    ReplaceKeys(&create, nullptr, static_cast<uint32_t>(8 * key.n.size()));
}

void MidRsaKeyPair::ImportKeyPair(const RsaPrivateKeyData& key) {
    AttrTemplate pub;
    PublicKeyTemplate(key.n, key.e, pub);
    AttrTemplate priv;
    PrivateKeyTemplate(key, priv);
    // Both templates go in one call so that the old pair is retired only after both new keys
    // exist; two separate imports could leave halves that do not match.
    ReplaceKeys(&pub, &priv, static_cast<uint32_t>(8 * key.n.size()));
}

void MidRsaKeyPair::ExportPublicKey(RsaPublicKeyData& out) {
    AttrTemplate read;
    // A null value with length 0 asks for the length first; ReadPublicKeyAttributes then fetches
    // the bytes in its second pass.
    read.Add(CKA_MODULUS, nullptr, 0);
    read.Add(CKA_PUBLIC_EXPONENT, nullptr, 0);
    ReadPublicKeyAttributes(read);

    const auto* n = static_cast<const uint8_t*>(read.GetValue(CKA_MODULUS));
    const CK_ULONG nLength = n != nullptr ? read.GetValueLength(CKA_MODULUS) : 0;
    const auto* e = static_cast<const uint8_t*>(read.GetValue(CKA_PUBLIC_EXPONENT));
    CK_ULONG eLength = e != nullptr ? read.GetValueLength(CKA_PUBLIC_EXPONENT) : 0;
    // Leading zero bytes carry nothing; an exponent that still does not fit
    // the 4-byte field is refused rather than cut.
    while (eLength > kExponentLength && *e == 0) {
        // For example, the five bytes 00 00 01 00 01 lose one zero and fit as 00 01 00 01.
        ++e;
        --eLength;
    }
    // The check comes before the first write to out, so a refused exponent leaves the caller's
    // record unchanged.
    if (eLength > kExponentLength) {
        ThrowCkError(CKR_ATTRIBUTE_VALUE_INVALID);
    }

    out.tag = KEY_RECORD_TAG_RSA_TOKEN;
    out.e.assign(kExponentLength, 0);
    if (eLength != 0) {
        // Right-aligns the big-endian value: the three bytes 01 00 01 are copied to offset 1 and
        // give 00 01 00 01.
        std::memcpy(out.e.data() + (kExponentLength - eLength), e, eLength);
    }
    out.n.assign(n, n + nLength);
}
