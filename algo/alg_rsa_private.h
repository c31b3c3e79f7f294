// The raw RSA function with a private key (what RSA_private_encrypt and
// RSA_private_decrypt compute), both ways without padding.
#pragma once

#include "algo/abstract_alg_rsa.h"

namespace ck_algo {

class AlgRsaPrivate : public AbstractAlgRsa {
public:
    AlgRsaPrivate() = default;
    void Encrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                 uint32_t* outputLength) override;
    void Decrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                 uint32_t* outputLength) override;
};

}  // namespace ck_algo
