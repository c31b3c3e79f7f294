/*
 * Generates an RSA key in OpenSSL, copies its numbers into the caller's component structures and
 * frees the OpenSSL key.
 */
#include "algo/rsa_key_generation.h"

#include <climits>
#include <memory>

#include <p11-kit/pkcs11.h>

#include "algo/bignum_holder.h"
#include "algo/openssl_context.h"
#include "algo/rsa_key_components.h"
#include "token/ck_exception.h"

namespace ck_algo {
namespace {

// A new key of bits bits with the exponent 65537.
EVP_PKEY* GenerateRsa(unsigned long bits) {
    BignumHolder exponent(BN_new(), false);
    PkeyCtxPtr ctx = NewLibraryRsaKeyContext();
    // Clamped rather than just cast: with a 64-bit unsigned long, 2^32 + 2048 would narrow to 2048
    // and give a key of another size than asked.
    const int length = bits > static_cast<unsigned long>(INT_MAX) ? INT_MAX : static_cast<int>(bits);
    EVP_PKEY* key = nullptr;
    // The tests run in order, so a null exponent or context is caught before it is used.
    if (exponent.get() == nullptr || BN_set_word(exponent.get(), RSA_F4) == 0 || !ctx ||
        EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), length) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) <= 0 ||
        EVP_PKEY_generate(ctx.get(), &key) <= 0) {
        ERR_clear_error();
        ThrowCkError(CKR_FUNCTION_FAILED);
    }
    return key;
}

}  // namespace

void GenerateRsaKey(RsaPublicComponents& publicKey, RsaPrivateComponents& privateKey,
                    unsigned long bits) {
    // The readers below can throw, and the guard frees the key then as well as on success.
    RsaKeyGuard key(GenerateRsa(bits));
    GetRsaPublicComponents(key.get(), publicKey);
    GetRsaPrivateComponents(key.get(), privateKey);
}

}  // namespace ck_algo
