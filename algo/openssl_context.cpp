#include "algo/openssl_context.h"

#include <openssl/provider.h>
#include <openssl/rand.h>

#include <p11-kit/pkcs11.h>

#include "token/ck_exception.h"

namespace ck_algo {
namespace {

OSSL_LIB_CTX* MakeContext() {
    OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
    if (context != nullptr && OSSL_PROVIDER_load(context, "default") == nullptr) {
        OSSL_LIB_CTX_free(context);
        context = nullptr;
    }
    ERR_clear_error();
    return context;
}

}  // namespace

OSSL_LIB_CTX* LibraryOsslContext() {
    // Never freed: key objects held by other process-wide objects may still
    // be released through it while the process exits.
    static OSSL_LIB_CTX* const context = MakeContext();
    if (context == nullptr) {
        ThrowCkError(CKR_FUNCTION_FAILED);
    }
    return context;
}

const EVP_MD* FetchLibraryDigest(const char* name) {
    OSSL_LIB_CTX* context = LibraryOsslContext();
    EVP_MD* md = EVP_MD_fetch(context, name, kLibraryPropertyQuery);
    ERR_clear_error();
    return md;
}

PkeyCtxPtr NewLibraryRsaKeyContext() {
    // The default provider also knows the key type by its object identifier
    // (rsaEncryption). Asked by that name, OpenSSL goes straight to the
    // provider's key manager; by the short name it would first hand the work
    // to an engine that the host made the default for the type.
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(LibraryOsslContext(), "1.2.840.113549.1.1.1",
                                              kLibraryPropertyQuery));
    ERR_clear_error();
    return ctx;
}

void LibraryRandomBytes(uint8_t* out, size_t length) {
    if (length != 0 && RAND_bytes_ex(LibraryOsslContext(), out, length, 0) != 1) {
        ERR_clear_error();
        ThrowCkError(CKR_FUNCTION_FAILED);
    }
}

}  // namespace ck_algo
