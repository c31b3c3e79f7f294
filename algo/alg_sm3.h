// The digest object of the SM3 identifiers (0x232, and 0x231 and 0x230 for
// the folded forms): the library's SM3 on a context held in the object. It
// follows the same rules as the OpenSSL-backed objects (abstract_alg_digest.h)
// without an OpenSSL context, a method lookup or an allocation per operation.
#pragma once

#include "algo/ialg_digest.h"
#include "algo/sm3.h"

namespace ck_algo {

class AlgSm3 : public IAlgDigest {
public:
    // id is ALG_SM3, ALG_SM3_192 or ALG_SM3_160.
    explicit AlgSm3(AlgorithmId id);
    ~AlgSm3() override;
    AlgSm3(const AlgSm3&) = delete;
    AlgSm3& operator=(const AlgSm3&) = delete;

    AlgorithmId GetAlgorithmId() const override;
    void Init() override;
    void Update(const uint8_t* data, uint32_t length) override;
    void Final(uint8_t* output, uint32_t* outputLength) override;
    void Digest(const uint8_t* data, uint32_t length, uint8_t* output,
                uint32_t* outputLength) override;
    void InitAndDigest(const uint8_t* data, uint32_t length, uint8_t* output,
                       uint32_t* outputLength) override;
    bool IsIdle() const override;

private:
    void CheckOutput(uint8_t* output, uint32_t* outputLength);
    void EndOperation();  // wipes the context

    AlgorithmId id_;
    uint32_t size_;  // 32, 24 or 20
    bool running_;
    Sm3Context ctx_;
};

}  // namespace ck_algo
