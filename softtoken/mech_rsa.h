// RSA in the token: key pairs, key objects and the operations of
// CKM_RSA_PKCS, CKM_VENDOR_RSA_SHA1 and CKM_VENDOR_RSA_MD5.
#pragma once

#include <memory>

#include "softtoken/mechanisms.h"

namespace softtoken::mech {

// Smallest and largest modulus the token generates and uses, in bits.
constexpr CK_ULONG kRsaMinBits = 512;
constexpr CK_ULONG kRsaMaxBits = 4096;

// CKM_RSA_PKCS_KEY_PAIR_GEN: CKA_MODULUS_BITS from the public template, the
// public exponent from CKA_PUBLIC_EXPONENT (65537 when absent).
CK_RV GenerateRsaKeyPair(AttributeMap& publicKey, AttributeMap& privateKey);

// C_CreateObject of an RSA public or private key (class given). A private key
// may come without CKA_PRIVATE_EXPONENT when its primes are given; the token
// then derives d, and the CRT values that are missing. Values given are checked
// against each other.
CK_RV CompleteRsaKey(AttributeMap& object, CK_OBJECT_CLASS keyClass);

// An operation with one of the three RSA mechanisms; the caller has already
// checked the key's class, type and usage for the kind.
CK_RV StartRsaOperation(OpKind kind, CK_MECHANISM_TYPE mechanism, const AttributeMap& key,
                        std::unique_ptr<CryptoOperation>& out);

}  // namespace softtoken::mech
