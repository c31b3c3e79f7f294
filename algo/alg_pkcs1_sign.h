// The PKCS#1 v1.5 signature block (block type 1) of a k-byte key over a
// hash: 00 01, FF bytes, 00, DigestInfo. Decoding is not supported.
#pragma once

#include "algo/abstract_alg_codec.h"

namespace ck_algo {

class AlgPkcs1Sign : public AbstractAlgCodec {
public:
    explicit AlgPkcs1Sign(uint32_t keyLength) : AbstractAlgCodec(ALG_PKCS1_SIGN, keyLength) {}

protected:
    void DoEncode(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                  uint32_t* outputLength) override;
    void DoDecode(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                  uint32_t* outputLength) override;
};

}  // namespace ck_algo
