#include "algo/rsa_key_generation.h"

#include <climits>

#include <p11-kit/pkcs11.h>

#include "algo/bignum_holder.h"
#include "algo/rsa_key_components.h"
#include "token/ck_exception.h"

namespace ck_algo {

void GenerateRsa(RSA*& key, unsigned long bits) {
    BignumHolder exponent(BN_new(), false);
    if (exponent.get() == nullptr || BN_set_word(exponent.get(), RSA_F4) == 0) {
        ERR_clear_error();
        ThrowCkError(CKR_FUNCTION_FAILED);
    }
    const int length = bits > static_cast<unsigned long>(INT_MAX) ? INT_MAX : static_cast<int>(bits);
    if (RSA_generate_key_ex(key, length, exponent.get(), nullptr) == 0) {
        ERR_clear_error();
        ThrowCkError(CKR_FUNCTION_FAILED);
    }
}

void GenerateRsaKey(RsaPublicComponents& publicKey, RsaPrivateComponents& privateKey,
                    unsigned long bits) {
    RsaKeyGuard key(RSA_new());
    if (key.get() == nullptr) {
        ThrowCkError(CKR_FUNCTION_FAILED);
    }
    GenerateRsa(key.get(), bits);
    GetRsaPublicComponents(key.get(), publicKey);
    GetRsaPrivateComponents(key.get(), privateKey);
}

}  // namespace ck_algo
