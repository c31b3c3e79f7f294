// The local digest object behind a digest handle.
#pragma once

#include <cstdint>

#include "algo/algorithm_id.h"

namespace ck_algo {

// Lengths are 32-bit. Update with length 0 feeds nothing (data is not read and
// may be null) but still needs an operation in progress; null data with a
// nonzero length ends the operation with CKR_ARGUMENTS_BAD. Final and Digest
// answer a length query (null output, non-null length) by writing the required
// length and throwing the value 0; a short output length is set to the
// required length and fails with CKR_BUFFER_TOO_SMALL. In both cases the
// operation stays in progress.
class IAlgDigest {
public:
    virtual AlgorithmId GetAlgorithmId() const = 0;
    virtual void Init() = 0;
    virtual void Update(const uint8_t* data, uint32_t length) = 0;
    virtual void Final(uint8_t* output, uint32_t* outputLength) = 0;
    virtual void Digest(const uint8_t* data, uint32_t length, uint8_t* output,
                        uint32_t* outputLength) = 0;
    virtual void InitAndDigest(const uint8_t* data, uint32_t length, uint8_t* output,
                               uint32_t* outputLength) = 0;
    virtual bool IsIdle() const = 0;
    virtual ~IAlgDigest() = default;
};

}  // namespace ck_algo
