// The block ciphers of the token's secret keys: SM4, AES, DES and DES3 in ECB
// and CBC, with and without PKCS#7 padding, in one part and in many.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "softtoken/mechanisms.h"

namespace softtoken::mech {

// What a block-cipher mechanism means.
struct CipherMechanism {
    CK_MECHANISM_TYPE mechanism;
    CK_KEY_TYPE keyType;  // the key type it takes (DES3 also takes CKK_DES2)
    bool cbc;
    bool padded;
    size_t blockSize;
};

// The mechanism's row, or null for a mechanism that is not a block cipher of
// this token (SM1, SSF33 and IDEA among them).
const CipherMechanism* FindCipherMechanism(CK_MECHANISM_TYPE mechanism);

// Every block-cipher mechanism of the token.
std::vector<CK_MECHANISM_TYPE> CipherMechanisms();

// Checks CKA_VALUE of a secret key of a type the token computes with and adds
// CKA_VALUE_LEN; other secret keys are kept as they are.
CK_RV CompleteSecretKey(AttributeMap& object);

// An encryption or decryption with the key; the caller has checked the key's
// class and usage. The IV is the mechanism parameter of a CBC mechanism: one
// block, or no parameter at all for an IV of zero bytes.
CK_RV StartCipherOperation(OpKind kind, const CK_MECHANISM& mechanism, const AttributeMap& key,
                           std::unique_ptr<CryptoOperation>& out);

}  // namespace softtoken::mech
