#include "algo/digest_registry.h"

#include <p11-kit/pkcs11.h>

#include "algo/sm3_method.h"
#include "token/ck_exception.h"

namespace ck_algo {
namespace {

DigestRegistry MakeRegistry() {
    DigestRegistry registry;
    registry.emplace(ALG_MD5, &EVP_md5);
    registry.emplace(ALG_SHA1, &EVP_sha1);
    registry.emplace(ALG_SHA224, &EVP_sha224);
    registry.emplace(ALG_SHA256, &EVP_sha256);
    registry.emplace(ALG_SHA384, &EVP_sha384);
    registry.emplace(ALG_SHA512, &EVP_sha512);
    registry.emplace(ALG_SM3_160, &GetSm3Method160);
    registry.emplace(ALG_SM3_192, &GetSm3Method192);
    registry.emplace(ALG_SM3, &GetSm3Method);
    // Pass-through identifiers: the row only makes the identifier known.
    registry.emplace(ALG_MD5_PASS, &EVP_md5);
    registry.emplace(ALG_SHA1_PASS, &EVP_sha1);
    registry.emplace(ALG_MD5_PASS2, &EVP_md5);
    registry.emplace(ALG_SM3_PASS, &GetSm3Method);
    return registry;
}

}  // namespace

const DigestRegistry& GetDigestRegistry() {
    static const DigestRegistry registry = MakeRegistry();
    return registry;
}

const EVP_MD* FindDigestMethod(AlgorithmId id) {
    const DigestRegistry& registry = GetDigestRegistry();
    const DigestRegistry::const_iterator it = registry.find(id);
    if (it == registry.end()) {
        ThrowCkError(CKR_MECHANISM_INVALID);
    }
    const EVP_MD* md = it->second();
    if (md == nullptr) {
        ThrowCkError(CKR_FUNCTION_FAILED);  // the method record could not be made
    }
    return md;
}

}  // namespace ck_algo
