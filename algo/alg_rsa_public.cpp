#include "algo/alg_rsa_public.h"

namespace ck_algo {

void AlgRsaPublic::Encrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                           uint32_t* outputLength) {
    RunRaw(RawOp::PublicEncrypt, input, inputLength, output, outputLength);
}

void AlgRsaPublic::Decrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                           uint32_t* outputLength) {
    RunRaw(RawOp::PublicDecrypt, input, inputLength, output, outputLength);
}

}  // namespace ck_algo
