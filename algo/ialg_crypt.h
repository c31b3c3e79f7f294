// A cipher object: Init, then Update / Final or a one-call Crypt.
#pragma once

#include <cstdint>

#include "algo/algorithm_id.h"

namespace ck_algo {

class IAlgCrypt {
public:
    virtual AlgorithmId GetAlgorithmId() const = 0;
    // mode 0 selects the PKCS#1 v1.5 type 2 block, any other value the raw block.
    virtual void Init(uint8_t mode) = 0;
    virtual void Update(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                        uint32_t* outputLength) = 0;
    virtual void Final(uint8_t* output, uint32_t* outputLength) = 0;
    virtual void Crypt(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                       uint32_t* outputLength) = 0;
    virtual void InitAndCrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                              uint32_t* outputLength, uint8_t mode) = 0;
    virtual bool IsIdle() const = 0;
    virtual ~IAlgCrypt() = default;
};

// The common base of the cipher objects.
class AbstractAlgCrypt : public IAlgCrypt {};

}  // namespace ck_algo
