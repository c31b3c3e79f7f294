#include "algo/digest_registry.h"

#include <p11-kit/pkcs11.h>

#include "algo/openssl_context.h"
#include "algo/sm3_method.h"
#include "token/ck_exception.h"

namespace ck_algo {
namespace {

constexpr char kMd5[] = "MD5";
constexpr char kSha1[] = "SHA1";
constexpr char kSha224[] = "SHA224";
constexpr char kSha256[] = "SHA256";
constexpr char kSha384[] = "SHA384";
constexpr char kSha512[] = "SHA512";

// OpenSSL's digest of that name from the library's own context, fetched on
// first use and kept for the life of the process.
template <const char* Name>
const EVP_MD* Fetched() {
    static const EVP_MD* const md = FetchLibraryDigest(Name);
    return md;
}

DigestRegistry MakeRegistry() {
    DigestRegistry registry;
    registry.emplace(ALG_MD5, &Fetched<kMd5>);
    registry.emplace(ALG_SHA1, &Fetched<kSha1>);
    registry.emplace(ALG_SHA224, &Fetched<kSha224>);
    registry.emplace(ALG_SHA256, &Fetched<kSha256>);
    registry.emplace(ALG_SHA384, &Fetched<kSha384>);
    registry.emplace(ALG_SHA512, &Fetched<kSha512>);
    registry.emplace(ALG_SM3_160, &GetSm3Method160);
    registry.emplace(ALG_SM3_192, &GetSm3Method192);
    registry.emplace(ALG_SM3, &GetSm3Method);
    // Pass-through identifiers: the row only makes the identifier known.
    registry.emplace(ALG_MD5_PASS, &Fetched<kMd5>);
    registry.emplace(ALG_SHA1_PASS, &Fetched<kSha1>);
    registry.emplace(ALG_MD5_PASS2, &Fetched<kMd5>);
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
