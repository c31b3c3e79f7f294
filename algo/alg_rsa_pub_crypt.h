// RSA encryption with a caller's public key: the message is put into a k-byte
// block (PKCS#1 v1.5 type 2 or raw) and run through the bare public-key
// function.
#pragma once

#include "algo/abstract_rsa_crypt.h"

namespace ck_algo {

class AlgRsaPubCrypt : public AbstractRsaCrypt {
public:
    explicit AlgRsaPubCrypt(const RsaPublicComponents& key) : AbstractRsaCrypt(key) {}

protected:
    void DoCrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                 uint32_t* outputLength) override;
};

}  // namespace ck_algo
