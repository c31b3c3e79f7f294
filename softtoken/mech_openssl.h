// The token's own OpenSSL library context, owning handles for the OpenSSL
// objects its cryptography uses, and the conversions between big-endian byte
// strings and BIGNUMs.
//
// Every key, cipher, big-number context and random byte of the token comes
// from its own library context, which holds OpenSSL's default provider and
// nothing else, so what the host does to OpenSSL's default context
// (providers, a configuration, engines made the default for key types)
// does not reach the token.
#pragma once

#include <memory>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/param_build.h>

#include "softtoken/mech_secure_bytes.h"
#include "softtoken/mechanisms.h"

namespace softtoken::mech {

struct OsslFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
    void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, OsslFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OsslFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OsslFree>;
using BnPtr = std::unique_ptr<BIGNUM, OsslFree>;
using BnCtxPtr = std::unique_ptr<BN_CTX, OsslFree>;
using GroupPtr = std::unique_ptr<EC_GROUP, OsslFree>;
using PointPtr = std::unique_ptr<EC_POINT, OsslFree>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, OsslFree>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, OsslFree>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, OsslFree>;

// The token's library context, made once (thread-safely) on first use and kept
// for the life of the process; null when OpenSSL cannot make it.
OSSL_LIB_CTX* TokenLibraryContext();

// A key context of the token's library context for a key type ("RSA" or
// "SM2"), or for a key made in it; null when OpenSSL refuses.
PkeyCtxPtr NewKeyContext(const char* keyType);
PkeyCtxPtr NewKeyContext(EVP_PKEY* key);

// A big-number context of the token's library context (secure: for secret
// values), whose random draws come from that context.
BnCtxPtr NewBnContext(bool secure);

// The SM2 curve in the token's library context.
GroupPtr NewSm2Group();

// The cipher of that name ("AES-128-CBC", ...) from the token's library
// context, fetched on first use and kept; null when it is not offered.
const EVP_CIPHER* TokenCipher(const char* name);

// length random bytes from the token's library context; false when it
// refuses.
bool TokenRandomBytes(CK_BYTE* out, size_t length);

// The unsigned big-endian value of the bytes (leading zeros allowed); null when
// OpenSSL runs out of memory.
BnPtr BnFromBytes(const CK_BYTE* data, size_t length);
inline BnPtr BnFromBytes(const Bytes& bytes) { return BnFromBytes(bytes.data(), bytes.size()); }
// The same for a secret value: the BIGNUM is marked secure, so that OpenSSL
// keeps and wipes its copies (parameter blocks among them) as secrets.
BnPtr SecretBnFromBytes(const Bytes& bytes);

// The value as big-endian bytes without leading zeros (one zero byte for 0).
Bytes BnToBytes(const BIGNUM* bn);
// The value right-aligned in exactly `width` bytes; empty when it does not fit.
Bytes BnToFixedBytes(const BIGNUM* bn, size_t width);

}  // namespace softtoken::mech
