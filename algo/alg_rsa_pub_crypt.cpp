#include "algo/alg_rsa_pub_crypt.h"

#include "algo/wiped_buffer.h"

namespace ck_algo {

void AlgRsaPubCrypt::DoCrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                             uint32_t* outputLength) {
    const uint32_t k = KeyLength();
    if (output == nullptr && outputLength != nullptr) {
        *outputLength = k;  // the length query; the input is not looked at
        return;
    }
    WipedBuffer block(k);
    EncodeBlock(input, inputLength, block.data());
    KeyObject().Encrypt(block.data(), k, output, outputLength);
}

}  // namespace ck_algo
