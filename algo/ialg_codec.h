// A block encoding: Encode and Decode between a message and a k-byte block.
// There is no length query: a null output fails with CKR_ARGUMENTS_BAD.
#pragma once

#include <cstdint>

#include "algo/algorithm_id.h"

namespace ck_algo {

class IAlgCodec {
public:
    virtual AlgorithmId GetAlgorithmId() const = 0;
    virtual void Encode(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                        uint32_t* outputLength) = 0;
    virtual void Decode(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                        uint32_t* outputLength) = 0;
    virtual ~IAlgCodec() = default;
};

}  // namespace ck_algo
