#include "algo/abstract_alg_rsa.h"

#include <memory>

#include <p11-kit/pkcs11.h>

#include "algo/openssl_context.h"
#include "token/ck_exception.h"

namespace ck_algo {

AbstractAlgRsa::AbstractAlgRsa() : key_(nullptr) {}

AbstractAlgRsa::~AbstractAlgRsa() {
    if (key_ != nullptr) {
        EVP_PKEY_free(key_);
    }
}

bool AbstractAlgRsa::CheckRsaArguments(const uint8_t* input, uint32_t inputLength,
                                       uint8_t* output, uint32_t* outputLength) const {
    if (input == nullptr || inputLength == 0) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    // The significant length of the modulus.
    if (key_ == nullptr || inputLength != static_cast<uint32_t>(EVP_PKEY_get_size(key_))) {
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

void AbstractAlgRsa::RunRaw(RawOp op, const uint8_t* input, uint32_t inputLength,
                            uint8_t* output, uint32_t* outputLength) {
    if (CheckRsaArguments(input, inputLength, output, outputLength)) {
        return;
    }
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(LibraryOsslContext(), key_, kLibraryPropertyQuery));
    typedef int (*Start)(EVP_PKEY_CTX*);
    typedef int (*Run)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t);
    struct Step {
        Start start;
        Run run;
    };
    static const Step kSteps[] = {
        {&EVP_PKEY_encrypt_init, &EVP_PKEY_encrypt},                // PublicEncrypt
        {&EVP_PKEY_verify_recover_init, &EVP_PKEY_verify_recover},  // PublicDecrypt
        {&EVP_PKEY_sign_init, &EVP_PKEY_sign},                      // PrivateEncrypt
        {&EVP_PKEY_decrypt_init, &EVP_PKEY_decrypt},                // PrivateDecrypt
    };
    const Step& step = kSteps[static_cast<int>(op)];
    size_t produced = inputLength;
    const bool ok = ctx && step.start(ctx.get()) > 0 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) > 0 &&
                    step.run(ctx.get(), output, &produced, input, inputLength) > 0;
    if (!ok || produced != inputLength) {
        ERR_clear_error();
        ThrowCkError(CKR_FUNCTION_FAILED);
    }
    *outputLength = inputLength;
}

}  // namespace ck_algo
