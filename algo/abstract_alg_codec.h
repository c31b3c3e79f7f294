// The argument checks shared by the block encodings, over a key length k.
#pragma once

#include "algo/ialg_codec.h"

namespace ck_algo {

class AbstractAlgCodec : public IAlgCodec {
public:
    AlgorithmId GetAlgorithmId() const override;
    void Encode(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                uint32_t* outputLength) override;
    void Decode(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                uint32_t* outputLength) override;

protected:
    AbstractAlgCodec(AlgorithmId id, uint32_t keyLength) : id_(id), k_(keyLength) {}

    // Called with non-null, non-empty input and non-null output and length.
    virtual void DoEncode(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                          uint32_t* outputLength) = 0;
    virtual void DoDecode(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                          uint32_t* outputLength) = 0;

    uint32_t KeyLength() const { return k_; }

private:
    AlgorithmId id_;
    uint32_t k_;
};

}  // namespace ck_algo
