// Generating RSA key pairs with the public exponent 65537.
#pragma once

#include "algo/rsa_components.h"

namespace ck_algo {

// A new key pair of bits bits, made in the library's OpenSSL context and
// handed out as components. The bit length goes to OpenSSL unchanged; a
// length it refuses fails with CKR_FUNCTION_FAILED.
void GenerateRsaKey(RsaPublicComponents& publicKey, RsaPrivateComponents& privateKey,
                    unsigned long bits);

}  // namespace ck_algo
