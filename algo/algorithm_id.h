// The one numbering of algorithms shared by the token objects, the local
// algorithm classes and the container and key services.
#pragma once

namespace ck_algo {

typedef unsigned long AlgorithmId;

constexpr AlgorithmId ALG_RSA = 0x100;
constexpr AlgorithmId ALG_SM2 = 0x110;
constexpr AlgorithmId ALG_MD5 = 0x210;
constexpr AlgorithmId ALG_MD5_PASS = 0x219;     // pass-through, filed with MD5
constexpr AlgorithmId ALG_SHA1 = 0x220;
constexpr AlgorithmId ALG_SHA224 = 0x221;
constexpr AlgorithmId ALG_SHA256 = 0x222;
constexpr AlgorithmId ALG_SHA384 = 0x223;
constexpr AlgorithmId ALG_SHA512 = 0x224;
constexpr AlgorithmId ALG_HASH36 = 0x225;       // 36-byte hash, no DigestInfo prefix
constexpr AlgorithmId ALG_SHA1_PASS = 0x229;    // pass-through, filed with SHA-1
constexpr AlgorithmId ALG_SM3_160 = 0x230;      // SM3 folded to 160 bits
constexpr AlgorithmId ALG_SM3_192 = 0x231;      // SM3 folded to 192 bits
constexpr AlgorithmId ALG_SM3 = 0x232;
constexpr AlgorithmId ALG_SM3_PASS = 0x23C;     // pass-through, filed with SM3
constexpr AlgorithmId ALG_MD5_PASS2 = 0x240;    // pass-through, filed with MD5
constexpr AlgorithmId ALG_PKCS1_SIGN = 0x301;   // PKCS#1 v1.5 signature block
constexpr AlgorithmId ALG_PKCS1_CRYPT = 0x302;  // PKCS#1 v1.5 encryption block

}  // namespace ck_algo
