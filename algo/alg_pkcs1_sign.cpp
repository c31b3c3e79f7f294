#include "algo/alg_pkcs1_sign.h"

#include <p11-kit/pkcs11.h>

#include "algo/digest_info.h"
#include "algo/openssl_legacy.h"
#include "algo/wiped_buffer.h"
#include "token/ck_exception.h"

namespace ck_algo {

void AlgPkcs1Sign::DoEncode(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                            uint32_t* outputLength) {
    const uint32_t k = KeyLength();
    if (*outputLength < k) {
        *outputLength = k;
        ThrowCkError(CKR_BUFFER_TOO_SMALL);
    }
    WipedBuffer info(128);
    uint32_t infoLength = static_cast<uint32_t>(info.size());
    BuildDigestInfo(input, inputLength, info.data(), &infoLength);
    if (RSA_padding_add_PKCS1_type_1(output, static_cast<int>(k), info.data(),
                                     static_cast<int>(infoLength)) == 0) {
        ERR_clear_error();
        ThrowCkError(CKR_FUNCTION_FAILED);
    }
    *outputLength = k;
}

void AlgPkcs1Sign::DoDecode(const uint8_t*, uint32_t, uint8_t*, uint32_t*) {
    ThrowCkError(CKR_FUNCTION_NOT_SUPPORTED);
}

}  // namespace ck_algo
