// The digest object that CreateDigest makes for MD5.
#pragma once

#include "algo/abstract_alg_digest.h"
#include "algo/digest_registry.h"

namespace ck_algo {

class AlgMd5 : public AbstractAlgDigest {
public:
    explicit AlgMd5(AlgorithmId id) : AbstractAlgDigest(id) {}
    const EVP_MD* GetDigestMethod() const override { return FindDigestMethod(GetAlgorithmId()); }
};

}  // namespace ck_algo
