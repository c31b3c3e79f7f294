// Helpers of the unit tests of the token's cryptography: key templates,
// running an operation with the PKCS#11 length rules, and OpenSSL keys made
// from key objects for checking results against OpenSSL itself.
#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>

#include "softtoken/mechanisms.h"

namespace softtoken::testing {

struct PkeyDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

Bytes Ulong(CK_ULONG value);      // sizeof(CK_ULONG) bytes
Bytes Ulong4(uint32_t value);     // the 4-byte form some callers use
Bytes Bool(bool value);
Bytes FromHex(const std::string& hex);
Bytes RandomBytes(size_t length);

CK_MECHANISM Mechanism(CK_MECHANISM_TYPE type, const Bytes* parameter = nullptr);

struct KeyPair {
    AttributeMap publicKey;
    AttributeMap privateKey;
};
// Generated through the token's own GenerateKeyPair; fails the test on error.
KeyPair GenerateSm2();
KeyPair GenerateRsa(CK_ULONG bits, const Bytes& exponent = {0x01, 0x00, 0x01});

std::unique_ptr<CryptoOperation> Start(OpKind kind, CK_MECHANISM_TYPE mechanism,
                                       const AttributeMap& key, const Bytes* parameter = nullptr);

// Single() with a length query first, then a buffer of the size it gave.
// Returns the final rv; out holds the result.
CK_RV RunSingle(CryptoOperation& op, const Bytes& in, Bytes& out);

// OpenSSL keys of the same numbers, built independently of the token.
Pkey OpensslSm2Key(const AttributeMap& publicKey, const AttributeMap* privateKey = nullptr);
Pkey OpensslRsaKey(const AttributeMap& key, bool withPrivate);

}  // namespace softtoken::testing
