#include "algo/abstract_alg_codec.h"

#include <p11-kit/pkcs11.h>

#include "token/ck_exception.h"

namespace ck_algo {
namespace {

void CheckCodecArguments(const uint8_t* input, uint32_t inputLength, const uint8_t* output,
                         const uint32_t* outputLength) {
    if (input == nullptr || inputLength == 0 || output == nullptr || outputLength == nullptr) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
}

}  // namespace

AlgorithmId AbstractAlgCodec::GetAlgorithmId() const { return id_; }

void AbstractAlgCodec::Encode(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                              uint32_t* outputLength) {
    CheckCodecArguments(input, inputLength, output, outputLength);
    DoEncode(input, inputLength, output, outputLength);
}

void AbstractAlgCodec::Decode(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                              uint32_t* outputLength) {
    CheckCodecArguments(input, inputLength, output, outputLength);
    DoDecode(input, inputLength, output, outputLength);
}

}  // namespace ck_algo
