// The contract between the token's object and session core and its
// cryptography. The core keeps objects, sessions and logins; everything that
// computes is behind these functions.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "softtoken/mech_secure_bytes.h"

namespace softtoken {

// The token's bytes wipe their storage when they give it back: attribute
// values, PINs and the journal's records may hold secrets, and every copy of
// one (a temporary map, a reallocation, an assignment) is wiped in its turn.
using Bytes = mech::SecureBytes;
// Every attribute of one object, by type; CK_ULONG values are sizeof(CK_ULONG)
// bytes, CK_BBOOL values one byte.
using AttributeMap = std::map<CK_ATTRIBUTE_TYPE, Bytes>;

enum class OpKind { Encrypt, Decrypt, Sign, Verify };

// One active cryptographic operation of a session.
class CryptoOperation {
public:
    virtual ~CryptoOperation() = default;

    // C_Encrypt, C_Decrypt, C_Sign: the whole input in one part, with the
    // PKCS#11 length rules: out null -> *outLen := needed, CKR_OK, operation
    // stays active; *outLen too small -> *outLen := needed,
    // CKR_BUFFER_TOO_SMALL, stays active; else the result, and it ends.
    // Any other failure ends the operation.
    virtual CK_RV Single(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) = 0;

    // C_EncryptUpdate / C_DecryptUpdate and their Final, same length rules.
    virtual CK_RV Update(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen);
    virtual CK_RV Final(CK_BYTE* out, CK_ULONG* outLen);

    // C_Verify: ends the operation whatever the outcome.
    virtual CK_RV Verify(const CK_BYTE* data, CK_ULONG dataLen, const CK_BYTE* sig,
                         CK_ULONG sigLen);

    // True once the operation has ended; the session then drops it.
    virtual bool Ended() const = 0;
};

// Starts an operation of the given kind with the key (all attributes of the
// key object). Unknown mechanisms, SM1, SSF33 and IDEA among them, give
// CKR_MECHANISM_INVALID; a key that does not fit gives
// CKR_KEY_TYPE_INCONSISTENT or CKR_KEY_FUNCTION_NOT_PERMITTED.
CK_RV StartOperation(OpKind kind, const CK_MECHANISM& mechanism, const AttributeMap& key,
                     std::unique_ptr<CryptoOperation>& out);

// C_GenerateKeyPair: the two maps hold the caller's templates; this adds the
// key material (CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT and the
// CRT values for RSA; CKA_VENDOR_SM2_X, _Y and _D for SM2) and whatever else
// the key needs (CKA_KEY_TYPE, CKA_CLASS, sizes).
CK_RV GenerateKeyPair(const CK_MECHANISM& mechanism, AttributeMap& publicKey,
                      AttributeMap& privateKey);

// C_CreateObject of a key object: checks its material and adds what the token
// derives (an RSA private key given as n, e and the CRT values gets d).
// Returns CKR_OK unchanged for objects that are not keys.
CK_RV CompleteKeyObject(AttributeMap& object);

// The mechanisms that C_GetMechanismList reports.
std::vector<CK_MECHANISM_TYPE> SupportedMechanisms();

}  // namespace softtoken
