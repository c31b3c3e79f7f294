// SM2 in the token, on the curve of GM/T 0003 only (256 bits): key pairs, key
// objects and the operations of CKM_VENDOR_SM2_SM3 and CKM_VENDOR_SM2_ENCRYPT.
#pragma once

#include <memory>

#include "softtoken/mechanisms.h"

namespace softtoken::mech {

constexpr CK_ULONG kSm2Bits = 256;

// CKM_VENDOR_SM2_KEY_PAIR_GEN: CKA_VENDOR_SM2_BITS, when given, must be 256.
CK_RV GenerateSm2KeyPair(AttributeMap& publicKey, AttributeMap& privateKey);

// C_CreateObject of an SM2 public key (X and Y, a point of the curve) or
// private key (D, 1 <= d <= n-2). The values are stored as 32 bytes each.
CK_RV CompleteSm2Key(AttributeMap& object, CK_OBJECT_CLASS keyClass);

// Signing takes the 32 input bytes as the digest e and gives r || s; the
// cipher text is x || y || C2 || C3.
CK_RV StartSm2Operation(OpKind kind, CK_MECHANISM_TYPE mechanism, const AttributeMap& key,
                        std::unique_ptr<CryptoOperation>& out);

}  // namespace softtoken::mech
