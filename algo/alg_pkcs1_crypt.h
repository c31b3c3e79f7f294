// The PKCS#1 v1.5 encryption block (block type 2) of a k-byte key:
// 00 02, nonzero random filler, 00, message.
#pragma once

#include "algo/abstract_alg_codec.h"

namespace ck_algo {

class AlgPkcs1Crypt : public AbstractAlgCodec {
public:
    explicit AlgPkcs1Crypt(uint32_t keyLength) : AbstractAlgCodec(ALG_PKCS1_CRYPT, keyLength) {}

protected:
    void DoEncode(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                  uint32_t* outputLength) override;
    void DoDecode(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                  uint32_t* outputLength) override;
};

}  // namespace ck_algo
