#include "algo/alg_rsa_private.h"

namespace ck_algo {

void AlgRsaPrivate::Encrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                            uint32_t* outputLength) {
    RunRaw(RawOp::PrivateEncrypt, input, inputLength, output, outputLength);
}

void AlgRsaPrivate::Decrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                            uint32_t* outputLength) {
    RunRaw(RawOp::PrivateDecrypt, input, inputLength, output, outputLength);
}

}  // namespace ck_algo
