// Reading a caller's DER RSA private key (the PKCS#1 RSAPrivateKey structure)
// into key records.
#pragma once

#include <cstdint>
#include <vector>

#include "keys/key_records.h"

// Reads the RSAPrivateKey that der begins with; bytes behind the structure
// are not looked at. Input that does not parse, empty input included, fails
// with CKR_VENDOR_BAD_KEY_DER; a component of value zero, a modulus of more
// than 2048 bits (no blob carries it) and a public exponent that is even, 1
// or wider than 4 bytes fail with CKR_ARGUMENTS_BAD.
void ParseRsaPrivateKeyDer(const std::vector<uint8_t>& der, RsaPublicKeyData& publicKey,
                           RsaPrivateKeyData& privateKey);
