// The entry points of the token's cryptography: which mechanism runs on which
// key, key-pair generation and the completion of created key objects.
#include "softtoken/mech_registry.h"

#include "softtoken/mech_attributes.h"
#include "softtoken/mech_cipher.h"
#include "softtoken/mech_rsa.h"
#include "softtoken/mech_sm2.h"
#include "softtoken/mechanisms.h"
#include "token/module_api.h"

namespace softtoken {
namespace {

enum class Family { None, Rsa, Sm2, Cipher };

struct MechanismRow {
    CK_MECHANISM_TYPE mechanism;
    Family family;
    CK_FLAGS flags;
};

const MechanismRow kAsymmetric[] = {
    {CKM_RSA_PKCS_KEY_PAIR_GEN, Family::None, CKF_GENERATE_KEY_PAIR},
    {CKM_RSA_PKCS, Family::Rsa, CKF_ENCRYPT | CKF_DECRYPT | CKF_SIGN | CKF_VERIFY},
    {CKM_VENDOR_RSA_SHA1, Family::Rsa, CKF_SIGN | CKF_VERIFY},
    {CKM_VENDOR_RSA_MD5, Family::Rsa, CKF_SIGN | CKF_VERIFY},
    {CKM_VENDOR_SM2_KEY_PAIR_GEN, Family::None, CKF_GENERATE_KEY_PAIR},
    {CKM_VENDOR_SM2_ENCRYPT, Family::Sm2, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_VENDOR_SM2_SM3, Family::Sm2, CKF_SIGN | CKF_VERIFY},
};

// The family and the functions of a mechanism; Family::None and no flags for
// one the token lacks.
MechanismRow Lookup(CK_MECHANISM_TYPE mechanism) {
    for (const MechanismRow& row : kAsymmetric) {
        if (row.mechanism == mechanism) return row;
    }
    if (mech::FindCipherMechanism(mechanism) != nullptr) {
        return {mechanism, Family::Cipher, CKF_ENCRYPT | CKF_DECRYPT};
    }
    return {mechanism, Family::None, 0};
}

CK_FLAGS FlagOf(OpKind kind) {
    switch (kind) {
    case OpKind::Encrypt:
        return CKF_ENCRYPT;
    case OpKind::Decrypt:
        return CKF_DECRYPT;
    case OpKind::Sign:
        return CKF_SIGN;
    case OpKind::Verify:
        return CKF_VERIFY;
    }
    return 0;
}

CK_ATTRIBUTE_TYPE UsageOf(OpKind kind) {
    switch (kind) {
    case OpKind::Encrypt:
        return CKA_ENCRYPT;
    case OpKind::Decrypt:
        return CKA_DECRYPT;
    case OpKind::Sign:
        return CKA_SIGN;
    case OpKind::Verify:
        return CKA_VERIFY;
    }
    return CKA_ENCRYPT;
}

// Private and secret keys are sensitive unless their creator said otherwise;
// the library never reads their values back.
void DefaultSensitive(AttributeMap& object) {
    if (mech::FindAttr(object, CKA_SENSITIVE) == nullptr) mech::WriteBool(object, CKA_SENSITIVE, true);
}

void DefaultBool(AttributeMap& object, CK_ATTRIBUTE_TYPE type, bool value) {
    if (mech::FindAttr(object, type) == nullptr) mech::WriteBool(object, type, value);
}

// CKA_ALLOWED_MECHANISMS when the creator gave none: every mechanism of the
// token that works with the key's type.
void DefaultAllowedMechanisms(AttributeMap& object, CK_KEY_TYPE keyType) {
    if (mech::FindAttr(object, CKA_ALLOWED_MECHANISMS) != nullptr) return;
    std::vector<CK_MECHANISM_TYPE> allowed;
    for (const MechanismRow& row : kAsymmetric) {
        if ((row.family == Family::Rsa && keyType == CKK_RSA) ||
            (row.family == Family::Sm2 && keyType == CKK_VENDOR_SM2)) {
            allowed.push_back(row.mechanism);
        }
    }
    for (CK_MECHANISM_TYPE m : mech::CipherMechanisms()) {
        const mech::CipherMechanism* cipher = mech::FindCipherMechanism(m);
        if (cipher->keyType == keyType || (cipher->keyType == CKK_DES3 && keyType == CKK_DES2)) {
            allowed.push_back(m);
        }
    }
    const auto* bytes = reinterpret_cast<const CK_BYTE*>(allowed.data());
    object[CKA_ALLOWED_MECHANISMS] = Bytes(bytes, bytes + allowed.size() * sizeof(CK_MECHANISM_TYPE));
}

// The boolean attributes of a key that its creator left out, so that every
// key answers them: the functions the token serves for its class are TRUE
// (a missing usage never forbade a use), the ones it lacks (wrapping,
// derivation, recovery, MACs) FALSE. Key values never leave the token:
// private and secret keys are not extractable. A created (not generated)
// key was not always sensitive. CKA_KEY_GEN_MECHANISM is the token's own
// fact, whatever a template said: the mechanism that generated the key
// (generatedBy), CK_UNAVAILABLE_INFORMATION for a created key.
void DefaultKeyAttributes(AttributeMap& object, CK_OBJECT_CLASS keyClass,
                          CK_MECHANISM_TYPE generatedBy) {
    const bool generated = generatedBy != CK_UNAVAILABLE_INFORMATION;
    mech::WriteUlong(object, CKA_KEY_GEN_MECHANISM, generatedBy);
    CK_ULONG keyType = 0;
    if (mech::ReadUlong(object, CKA_KEY_TYPE, keyType) == mech::AttrRead::Ok) {
        DefaultAllowedMechanisms(object, keyType);
    }
    DefaultBool(object, CKA_DERIVE, false);
    DefaultBool(object, CKA_LOCAL, generated);
    switch (keyClass) {
    case CKO_PUBLIC_KEY:
        DefaultBool(object, CKA_ENCRYPT, true);
        DefaultBool(object, CKA_VERIFY, true);
        DefaultBool(object, CKA_VERIFY_RECOVER, false);
        DefaultBool(object, CKA_WRAP, false);
        DefaultBool(object, CKA_TRUSTED, false);
        break;
    case CKO_PRIVATE_KEY:
    case CKO_SECRET_KEY:
        if (keyClass == CKO_PRIVATE_KEY) {
            DefaultBool(object, CKA_SIGN, true);
            DefaultBool(object, CKA_SIGN_RECOVER, false);
            DefaultBool(object, CKA_ALWAYS_AUTHENTICATE, false);
        } else {
            DefaultBool(object, CKA_ENCRYPT, true);
            DefaultBool(object, CKA_SIGN, false);
            DefaultBool(object, CKA_VERIFY, false);
            DefaultBool(object, CKA_WRAP, false);
            DefaultBool(object, CKA_TRUSTED, false);
        }
        DefaultBool(object, CKA_DECRYPT, true);
        DefaultBool(object, CKA_UNWRAP, false);
        DefaultBool(object, CKA_WRAP_WITH_TRUSTED, false);
        DefaultSensitive(object);
        DefaultBool(object, CKA_EXTRACTABLE, false);
        DefaultBool(object, CKA_ALWAYS_SENSITIVE, false);
        DefaultBool(object, CKA_NEVER_EXTRACTABLE, false);
        break;
    default:
        break;
    }
}

}  // namespace

CK_RV StartOperation(OpKind kind, const CK_MECHANISM& mechanism, const AttributeMap& key,
                     std::unique_ptr<CryptoOperation>& out) {
    out.reset();
    const MechanismRow row = Lookup(mechanism.mechanism);
    if (row.family == Family::None || (row.flags & FlagOf(kind)) == 0) {
        return CKR_MECHANISM_INVALID;
    }
    CK_ULONG keyClass = 0, keyType = 0;
    if (mech::ReadUlong(key, CKA_CLASS, keyClass) != mech::AttrRead::Ok ||
        mech::ReadUlong(key, CKA_KEY_TYPE, keyType) != mech::AttrRead::Ok) {
        return CKR_KEY_TYPE_INCONSISTENT;
    }
    const bool usesPrivate = kind == OpKind::Decrypt || kind == OpKind::Sign;
    switch (row.family) {
    case Family::Rsa:
    case Family::Sm2: {
        const CK_KEY_TYPE wanted = row.family == Family::Rsa ? CKK_RSA : CKK_VENDOR_SM2;
        const CK_OBJECT_CLASS wantedClass = usesPrivate ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY;
        if (keyType != wanted || keyClass != wantedClass) return CKR_KEY_TYPE_INCONSISTENT;
        break;
    }
    case Family::Cipher:
        if (keyClass != CKO_SECRET_KEY) return CKR_KEY_TYPE_INCONSISTENT;
        break;
    case Family::None:
        return CKR_MECHANISM_INVALID;
    }
    if (mech::IsExplicitlyFalse(key, UsageOf(kind))) return CKR_KEY_FUNCTION_NOT_PERMITTED;

    switch (row.family) {
    case Family::Rsa:
        return mech::StartRsaOperation(kind, mechanism.mechanism, key, out);
    case Family::Sm2:
        return mech::StartSm2Operation(kind, mechanism.mechanism, key, out);
    case Family::Cipher:
        return mech::StartCipherOperation(kind, mechanism, key, out);
    case Family::None:
        break;
    }
    return CKR_MECHANISM_INVALID;
}

CK_RV GenerateKeyPair(const CK_MECHANISM& mechanism, AttributeMap& publicKey,
                      AttributeMap& privateKey) {
    CK_KEY_TYPE keyType = 0;
    if (mechanism.mechanism == CKM_RSA_PKCS_KEY_PAIR_GEN) {
        keyType = CKK_RSA;
    } else if (mechanism.mechanism == CKM_VENDOR_SM2_KEY_PAIR_GEN) {
        keyType = CKK_VENDOR_SM2;
    } else {
        return CKR_MECHANISM_INVALID;
    }
    // The results go into copies, so that a failure leaves the templates as
    // they came.
    AttributeMap pub = publicKey, priv = privateKey;
    CK_RV rv = mech::SetOrCheckUlong(pub, CKA_CLASS, CKO_PUBLIC_KEY);
    if (rv == CKR_OK) rv = mech::SetOrCheckUlong(priv, CKA_CLASS, CKO_PRIVATE_KEY);
    if (rv == CKR_OK) rv = mech::SetOrCheckUlong(pub, CKA_KEY_TYPE, keyType);
    if (rv == CKR_OK) rv = mech::SetOrCheckUlong(priv, CKA_KEY_TYPE, keyType);
    if (rv != CKR_OK) return rv;
    rv = keyType == CKK_RSA ? mech::GenerateRsaKeyPair(pub, priv)
                            : mech::GenerateSm2KeyPair(pub, priv);
    if (rv != CKR_OK) return rv;

    DefaultSensitive(priv);
    bool sensitive = true, extractable = false;
    mech::ReadBool(priv, CKA_SENSITIVE, sensitive);
    mech::ReadBool(priv, CKA_EXTRACTABLE, extractable);
    mech::WriteBool(priv, CKA_ALWAYS_SENSITIVE, sensitive);
    mech::WriteBool(priv, CKA_NEVER_EXTRACTABLE, !extractable);
    mech::WriteBool(pub, CKA_LOCAL, true);
    mech::WriteBool(priv, CKA_LOCAL, true);
    DefaultKeyAttributes(pub, CKO_PUBLIC_KEY, mechanism.mechanism);
    DefaultKeyAttributes(priv, CKO_PRIVATE_KEY, mechanism.mechanism);
    publicKey.swap(pub);
    privateKey.swap(priv);
    return CKR_OK;
}

CK_RV CompleteKeyObject(AttributeMap& object) {
    CK_ULONG keyClass = 0;
    switch (mech::ReadUlong(object, CKA_CLASS, keyClass)) {
    case mech::AttrRead::Absent:
        return CKR_OK;
    case mech::AttrRead::Invalid:
        return CKR_ATTRIBUTE_VALUE_INVALID;
    case mech::AttrRead::Ok:
        break;
    }
    if (keyClass != CKO_PUBLIC_KEY && keyClass != CKO_PRIVATE_KEY && keyClass != CKO_SECRET_KEY) {
        return CKR_OK;
    }
    CK_ULONG keyType = 0;
    switch (mech::ReadUlong(object, CKA_KEY_TYPE, keyType)) {
    case mech::AttrRead::Absent:
        return CKR_TEMPLATE_INCOMPLETE;
    case mech::AttrRead::Invalid:
        return CKR_ATTRIBUTE_VALUE_INVALID;
    case mech::AttrRead::Ok:
        break;
    }
    AttributeMap completed = object;
    mech::WriteUlong(completed, CKA_CLASS, keyClass);
    mech::WriteUlong(completed, CKA_KEY_TYPE, keyType);
    CK_RV rv = CKR_OK;
    if (keyClass == CKO_SECRET_KEY) {
        rv = mech::CompleteSecretKey(completed);
    } else if (keyType == CKK_RSA) {
        rv = mech::CompleteRsaKey(completed, keyClass);
    } else if (keyType == CKK_VENDOR_SM2) {
        rv = mech::CompleteSm2Key(completed, keyClass);
    } else {
        rv = CKR_ATTRIBUTE_VALUE_INVALID;  // an asymmetric key type the token lacks
    }
    if (rv != CKR_OK) return rv;
    DefaultKeyAttributes(completed, keyClass, CK_UNAVAILABLE_INFORMATION);
    object.swap(completed);
    return CKR_OK;
}

std::vector<CK_MECHANISM_TYPE> SupportedMechanisms() {
    std::vector<CK_MECHANISM_TYPE> list;
    for (const MechanismRow& row : kAsymmetric) list.push_back(row.mechanism);
    for (CK_MECHANISM_TYPE m : mech::CipherMechanisms()) list.push_back(m);
    return list;
}

namespace mech {

bool DescribeMechanism(CK_MECHANISM_TYPE mechanism, CK_MECHANISM_INFO& info) {
    const MechanismRow row = Lookup(mechanism);
    if (row.flags == 0) return false;
    info.flags = row.flags;  // a software token: no CKF_HW
    if (mechanism == CKM_RSA_PKCS_KEY_PAIR_GEN || row.family == Family::Rsa) {
        info.ulMinKeySize = kRsaMinBits;
        info.ulMaxKeySize = kRsaMaxBits;
    } else if (mechanism == CKM_VENDOR_SM2_KEY_PAIR_GEN || row.family == Family::Sm2) {
        info.ulMinKeySize = kSm2Bits;
        info.ulMaxKeySize = kSm2Bits;
    } else {
        const CipherMechanism* m = FindCipherMechanism(mechanism);
        switch (m->keyType) {
        case CKK_DES:
            info.ulMinKeySize = info.ulMaxKeySize = 8;
            break;
        case CKK_DES3:
            info.ulMinKeySize = 16;
            info.ulMaxKeySize = 24;
            break;
        case CKK_AES:
            info.ulMinKeySize = 16;
            info.ulMaxKeySize = 32;
            break;
        default:
            info.ulMinKeySize = info.ulMaxKeySize = 16;
            break;
        }
    }
    return true;
}

}  // namespace mech
}  // namespace softtoken
