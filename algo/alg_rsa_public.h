// The raw RSA function with a public key (what RSA_public_encrypt and
// RSA_public_decrypt compute), both ways without padding.
#pragma once

#include "algo/abstract_alg_rsa.h"

namespace ck_algo {

class AlgRsaPublic : public AbstractAlgRsa {
public:
    AlgRsaPublic() = default;
    void Encrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                 uint32_t* outputLength) override;
    void Decrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                 uint32_t* outputLength) override;
};

}  // namespace ck_algo
