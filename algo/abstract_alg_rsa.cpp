#include "algo/abstract_alg_rsa.h"

#include <p11-kit/pkcs11.h>

#include "token/ck_exception.h"

namespace ck_algo {

AbstractAlgRsa::AbstractAlgRsa() : key_(RSA_new()) {
    if (key_ == nullptr) {
        ThrowCkError(CKR_FUNCTION_FAILED);
    }
}

AbstractAlgRsa::~AbstractAlgRsa() {
    if (key_ != nullptr) {
        RSA_free(key_);
    }
}

bool AbstractAlgRsa::CheckRsaArguments(const uint8_t* input, uint32_t inputLength,
                                       uint8_t* output, uint32_t* outputLength) const {
    if (input == nullptr || inputLength == 0) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    if (inputLength != static_cast<uint32_t>(RSA_size(key_))) {
        ThrowCkError(CKR_DATA_LEN_RANGE);
    }
    if (outputLength == nullptr) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    if (output == nullptr) {
        *outputLength = inputLength;
        return true;
    }
    if (*outputLength < inputLength) {
        *outputLength = inputLength;
        ThrowCkError(CKR_BUFFER_TOO_SMALL);
    }
    return false;
}

void AbstractAlgRsa::RunRaw(RawRsaCall call, const uint8_t* input, uint32_t inputLength,
                            uint8_t* output, uint32_t* outputLength) {
    if (CheckRsaArguments(input, inputLength, output, outputLength)) {
        return;
    }
    if (call(static_cast<int>(inputLength), input, output, key_, RSA_NO_PADDING) < 0) {
        ERR_clear_error();
        ThrowCkError(CKR_FUNCTION_FAILED);
    }
    *outputLength = inputLength;
}

}  // namespace ck_algo
