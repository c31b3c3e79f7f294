#include "algo/alg_rsa_private.h"

namespace ck_algo {

void AlgRsaPrivate::Encrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                            uint32_t* outputLength) {
    RunRaw(&RSA_private_encrypt, input, inputLength, output, outputLength);
}

void AlgRsaPrivate::Decrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                            uint32_t* outputLength) {
    RunRaw(&RSA_private_decrypt, input, inputLength, output, outputLength);
}

}  // namespace ck_algo
