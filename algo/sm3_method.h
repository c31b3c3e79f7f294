// The three SM3 digest methods offered to OpenSSL's digest interface: the full
// 256-bit SM3 and the two folded forms of 192 and 160 bits. Through them
// EVP_DigestInit_ex, EVP_DigestUpdate and EVP_DigestFinal_ex run the library's
// own SM3 like a built-in digest.
#pragma once

#include "algo/openssl_legacy.h"

namespace ck_algo {

// Type numbers and key type of the method records. They are the library's
// own numbers, not registered object identifiers; nothing looks them up.
constexpr int SM3_METHOD_TYPE = 1005;
constexpr int SM3_192_METHOD_TYPE = 1004;
constexpr int SM3_160_METHOD_TYPE = 1003;
constexpr int SM3_METHOD_PKEY_TYPE = 1031;

// The callbacks of the records. Each returns 1; none can fail.
int Sm3Init(EVP_MD_CTX* ctx);
int Sm3Init192(EVP_MD_CTX* ctx);
int Sm3Init160(EVP_MD_CTX* ctx);
int Sm3Update(EVP_MD_CTX* ctx, const void* data, size_t count);
int Sm3Final(EVP_MD_CTX* ctx, unsigned char* output);

// The process-wide method records, made once on first use and released at
// process exit.
const EVP_MD* GetSm3Method();
const EVP_MD* GetSm3Method192();
const EVP_MD* GetSm3Method160();

}  // namespace ck_algo
