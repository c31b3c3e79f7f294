// Generating RSA key pairs with the public exponent 65537.
#pragma once

#include "algo/openssl_legacy.h"
#include "algo/rsa_components.h"

namespace ck_algo {

// Fills key, an empty key made by RSA_new, with a new key pair of bits bits.
// Fails with CKR_FUNCTION_FAILED when OpenSSL refuses.
void GenerateRsa(RSA*& key, unsigned long bits);

// A new key pair of bits bits, handed out as components. The bit length goes
// to OpenSSL unchanged.
void GenerateRsaKey(RsaPublicComponents& publicKey, RsaPrivateComponents& privateKey,
                    unsigned long bits);

}  // namespace ck_algo
