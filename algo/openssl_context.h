// The library's own OpenSSL library context.
//
// Everything the library asks of OpenSSL (digests, RSA keys and operations,
// SM2 point arithmetic, random bytes) is fetched from this context, which
// holds OpenSSL's default provider and nothing else. What the host does to
// OpenSSL's default context (loading other providers or none, a
// configuration file, engines made the default for key types) does not
// reach it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "algo/openssl_legacy.h"

namespace ck_algo {

// The context, made once (thread-safely) on first use and kept until the
// process ends. Fails with CKR_FUNCTION_FAILED when it cannot be made.
OSSL_LIB_CTX* LibraryOsslContext();

// The property query every fetch from the context uses.
constexpr const char* kLibraryPropertyQuery = nullptr;

// The digest of that name fetched from the context (a reference the caller
// owns); null when the context does not offer it.
const EVP_MD* FetchLibraryDigest(const char* name);

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// A key context for RSA keys in the library's context; null when OpenSSL
// refuses.
PkeyCtxPtr NewLibraryRsaKeyContext();

// length random bytes from the context's generator; CKR_FUNCTION_FAILED when
// it refuses.
void LibraryRandomBytes(uint8_t* out, size_t length);

}  // namespace ck_algo
