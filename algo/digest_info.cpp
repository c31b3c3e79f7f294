/*
 * Picks a digest from the hash length alone, then writes that digest's constant prefix and the
 * hash into the caller's buffer. The MD5 and SHA-1 lengths come from the methods in the digest
 * registry, so a failed lookup surfaces here too. BuildDigestInfo depends on DigestIdFromLength to
 * reject other lengths before any output is touched.
 */
#include "algo/digest_info.h"

#include <cstring>

#include <p11-kit/pkcs11.h>

#include "algo/digest_registry.h"
#include "token/ck_exception.h"

namespace ck_algo {
namespace {

const uint8_t kMd5Prefix[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                              0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
const uint8_t kSha1Prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                               0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};

constexpr uint32_t HASH36_LENGTH = 36;

}  // namespace

AlgorithmId DigestIdFromLength(uint32_t hashLength) {
    if (hashLength == static_cast<uint32_t>(EVP_MD_size(FindDigestMethod(ALG_MD5)))) {
        return ALG_MD5;
    }
    if (hashLength == static_cast<uint32_t>(EVP_MD_size(FindDigestMethod(ALG_SHA1)))) {
        return ALG_SHA1;
    }
    if (hashLength == HASH36_LENGTH) {
        return ALG_HASH36;
    }
    ThrowCkError(CKR_MECHANISM_INVALID);
}

void BuildDigestInfo(const uint8_t* hash, uint32_t hashLength, uint8_t* output,
                     uint32_t* outputLength) {
    const AlgorithmId id = DigestIdFromLength(hashLength);
    const uint8_t* prefix = nullptr;
    uint32_t prefixLength = 0;
    if (id == ALG_MD5) {
        prefix = kMd5Prefix;
        prefixLength = sizeof(kMd5Prefix);
    } else if (id == ALG_SHA1) {
        prefix = kSha1Prefix;
        prefixLength = sizeof(kSha1Prefix);
    }
    const uint32_t total = prefixLength + hashLength;
    // For a 20-byte hash the total is 15 + 20 = 35, and for MD5 18 + 16 = 34. A short room reports
    // this total and leaves output unwritten.
    if (*outputLength < total) {
        *outputLength = total;
        ThrowCkError(CKR_BUFFER_TOO_SMALL);
    }
    // The 36-byte hash leaves prefix null, so the copy is skipped.
    if (prefixLength != 0) {
        std::memcpy(output, prefix, prefixLength);
    }
    std::memcpy(output + prefixLength, hash, hashLength);
    *outputLength = total;
}

}  // namespace ck_algo
