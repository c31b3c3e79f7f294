// The digest object that CreateDigest makes for every digest with a method
// other than MD5. Despite its name it runs whatever method its identifier
// selects: SHA-1, the SHA-2 family and the SM3 methods alike.
#pragma once

#include "algo/abstract_alg_digest.h"
#include "algo/digest_registry.h"

namespace ck_algo {

class AlgSha1 : public AbstractAlgDigest {
public:
    explicit AlgSha1(AlgorithmId id) : AbstractAlgDigest(id) {}
    const EVP_MD* GetDigestMethod() const override { return FindDigestMethod(GetAlgorithmId()); }
};

}  // namespace ck_algo
