#include "algo/alg_pkcs1_crypt.h"

#include <cstring>

#include <p11-kit/pkcs11.h>

#include "algo/openssl_context.h"
#include "algo/openssl_legacy.h"
#include "algo/wiped_buffer.h"
#include "token/ck_exception.h"

namespace ck_algo {

void AlgPkcs1Crypt::DoEncode(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                             uint32_t* outputLength) {
    const uint32_t k = KeyLength();
    if (*outputLength < k) {
        *outputLength = k;
        ThrowCkError(CKR_BUFFER_TOO_SMALL);
    }
    // Unsigned on purpose: for k below 11 this lets everything through, and
    // the block is refused below instead.
    if (inputLength > k - 11u) {
        ThrowCkError(CKR_DATA_LEN_RANGE);
    }
    // Laid out here rather than by RSA_padding_add_PKCS1_type_2, which draws
    // its filler from OpenSSL's default context: the filler comes from the
    // library's own. A block needs at least 8 filler bytes.
    if (k < 11u) {
        ThrowCkError(CKR_FUNCTION_FAILED);
    }
    const uint32_t fill = k - 3u - inputLength;
    uint8_t* filler = output + 2;
    LibraryRandomBytes(filler, fill);
    for (uint32_t i = 0; i < fill; ++i) {
        while (filler[i] == 0) {
            LibraryRandomBytes(filler + i, 1);
        }
    }
    output[0] = 0x00;
    output[1] = 0x02;
    output[2 + fill] = 0x00;
    if (inputLength != 0) {
        std::memcpy(output + 3 + fill, input, inputLength);
    }
    *outputLength = k;
}

void AlgPkcs1Crypt::DoDecode(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                             uint32_t* outputLength) {
    if (input[0] != 0) {
        ThrowCkError(CKR_DATA_INVALID);
    }
    // OpenSSL 3 left-pads a shorter block and so would take a (k + 1)-byte
    // 00 00 02 ... as well; only a block of exactly k bytes is one.
    if (inputLength != KeyLength()) {
        ThrowCkError(CKR_FUNCTION_FAILED);
    }
    WipedBuffer work(inputLength);
    const int result = RSA_padding_check_PKCS1_type_2(
        work.data(), static_cast<int>(work.size()), input + 1, static_cast<int>(inputLength - 1),
        static_cast<int>(KeyLength()));
    if (result < 0) {
        ERR_clear_error();
        ThrowCkError(CKR_FUNCTION_FAILED);
    }
    const uint32_t length = static_cast<uint32_t>(result);
    const uint32_t room = *outputLength;
    *outputLength = length;
    if (room < length) {
        ThrowCkError(CKR_BUFFER_TOO_SMALL);
    }
    if (length != 0) {
        std::memcpy(output, work.data(), length);
    }
}

}  // namespace ck_algo
