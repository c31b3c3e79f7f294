#include "keys/digest_operations.h"

#include <type_traits>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>

#include "algo/alg_factory.h"
#include "algo/alg_sm3.h"
#include "device/ulong_out.h"
#include "keys/digest_handle.h"
#include "keys/digest_sm2_z.h"
#include "token/ck_exception.h"

namespace {

struct DigestIdRow {
    ULONG algId;
    ck_algo::AlgorithmId algorithm;
};

// The digests callers may ask for.
constexpr DigestIdRow kDigestIds[] = {
    {SGD_SM3, ck_algo::ALG_SM3},
    {SGD_SHA1, ck_algo::ALG_SHA1},
    {SGD_SHA256, ck_algo::ALG_SHA256},
};

ck_algo::AlgorithmId AlgorithmOfDigestId(ULONG algId) {
    for (const DigestIdRow& row : kDigestIds) {
        if (row.algId == algId) {
            return row.algorithm;
        }
    }
    ThrowCkError(SAR_INVALIDPARAMERR);
}

// The SM3 object and its counter share one allocation; the others come from
// the factory.
DigestHandle NewDigestObject(ck_algo::AlgorithmId algorithm) {
    if (algorithm == ck_algo::ALG_SM3) {
        return boost::make_shared<ck_algo::AlgSm3>(algorithm);
    }
    return DigestHandle(ck_algo::CreateDigest(algorithm));
}

}  // namespace

void InitDigest(ULONG algId, HANDLE* handle, const ECCPUBLICKEYBLOB* publicKey, const BYTE* id,
                ULONG idLength) {
    if (handle == nullptr) {
        ThrowCkError(SAR_INVALIDPARAMERR);
    }
    const ck_algo::AlgorithmId algorithm = AlgorithmOfDigestId(algId);

    DigestHandle digest = NewDigestObject(algorithm);
    digest->Init();
    if (algId == SGD_SM3 && idLength != 0) {
        std::vector<uint8_t> z;
        ComputeSm2Z(id, idLength, publicKey, z);
        digest->Update(z.data(), static_cast<uint32_t>(z.size()));
    }
    // Until here a failure drops the digest object with the shared pointer.
    *handle = NewDigestHandle(std::move(digest));
}

void DigestData(HANDLE handle, const BYTE* data, ULONG dataLength, BYTE* output,
                ULONG* outputLength) {
    DigestOfHandle(handle).Digest(data, dataLength, output, Uint32Out(outputLength).get());
}
