#include "algo/abstract_alg_digest.h"

#include <p11-kit/pkcs11.h>

#include "algo/digest_registry.h"
#include "token/ck_exception.h"

namespace ck_algo {

void CheckDigestOutputRoom(uint8_t* output, uint32_t* outputLength, uint32_t required) {
    if (output == nullptr) {
        *outputLength = required;
        ThrowCkError(0);  // the length query: the caller sees success
    }
    if (*outputLength < required) {
        *outputLength = required;
        ThrowCkError(CKR_BUFFER_TOO_SMALL);
    }
}

AbstractAlgDigest::AbstractAlgDigest(AlgorithmId id) : id_(id), ctx_(nullptr) {}

AbstractAlgDigest::~AbstractAlgDigest() { EndOperation(); }

AlgorithmId AbstractAlgDigest::GetAlgorithmId() const { return id_; }

void AbstractAlgDigest::EndOperation() {
    if (ctx_ != nullptr) {
        EVP_MD_CTX_destroy(ctx_);
        ctx_ = nullptr;
    }
}

void AbstractAlgDigest::Init() {
    if (ctx_ != nullptr) {
        ThrowCkError(CKR_OPERATION_ACTIVE);
    }
    const EVP_MD* md = GetDigestMethod();
    ctx_ = EVP_MD_CTX_create();
    if (ctx_ == nullptr) {
        ThrowCkError(CKR_FUNCTION_FAILED);
    }
    if (EVP_DigestInit_ex(ctx_, md, nullptr) == 0) {
        EndOperation();
        ThrowCkError(CKR_FUNCTION_FAILED);
    }
}

void AbstractAlgDigest::Update(const uint8_t* data, uint32_t length) {
    if (length == 0) {
        if (ctx_ == nullptr) {
            ThrowCkError(CKR_OPERATION_NOT_INITIALIZED);
        }
        return;  // nothing to feed
    }
    if (data == nullptr) {
        EndOperation();
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    if (ctx_ == nullptr) {
        ThrowCkError(CKR_OPERATION_NOT_INITIALIZED);
    }
    if (EVP_DigestUpdate(ctx_, data, length) == 0) {
        EndOperation();
        ThrowCkError(CKR_FUNCTION_FAILED);
    }
}

void AbstractAlgDigest::CheckOutputLength(uint8_t* output, uint32_t* outputLength) {
    if (ctx_ == nullptr) {
        ThrowCkError(CKR_OPERATION_NOT_INITIALIZED);
    }
    if (outputLength == nullptr) {
        EndOperation();
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    CheckDigestOutputRoom(output, outputLength, static_cast<uint32_t>(EVP_MD_CTX_size(ctx_)));
}

void AbstractAlgDigest::Final(uint8_t* output, uint32_t* outputLength) {
    if (ctx_ == nullptr) {
        ThrowCkError(CKR_OPERATION_NOT_INITIALIZED);
    }
    CheckOutputLength(output, outputLength);
    unsigned int produced = 0;
    if (EVP_DigestFinal_ex(ctx_, output, &produced) == 0) {
        EndOperation();
        ThrowCkError(CKR_FUNCTION_FAILED);
    }
    *outputLength = static_cast<uint32_t>(produced);
    EndOperation();
}

void AbstractAlgDigest::Digest(const uint8_t* data, uint32_t length, uint8_t* output,
                               uint32_t* outputLength) {
    CheckOutputLength(output, outputLength);
    Update(data, length);
    Final(output, outputLength);
}

void AbstractAlgDigest::InitAndDigest(const uint8_t* data, uint32_t length, uint8_t* output,
                                      uint32_t* outputLength) {
    Init();
    Digest(data, length, output, outputLength);
}

bool AbstractAlgDigest::IsIdle() const { return ctx_ == nullptr; }

}  // namespace ck_algo
