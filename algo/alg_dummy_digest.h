// The digest object of the pass-through identifiers: the "digest" it hands
// back is the data of the last Update.
#pragma once

#include <vector>

#include "algo/ialg_digest.h"

namespace ck_algo {

class AlgDummyDigest : public IAlgDigest {
public:
    explicit AlgDummyDigest(AlgorithmId id);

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
    AlgorithmId id_;
    std::vector<uint8_t> held_;  // the data of the last Update; kept across operations
    bool active_;
};

}  // namespace ck_algo
