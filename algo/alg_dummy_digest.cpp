#include "algo/alg_dummy_digest.h"

#include <cstring>

#include <p11-kit/pkcs11.h>

#include "token/ck_exception.h"

namespace ck_algo {

AlgDummyDigest::AlgDummyDigest(AlgorithmId id) : id_(id), active_(false) {}

AlgorithmId AlgDummyDigest::GetAlgorithmId() const { return id_; }

void AlgDummyDigest::Init() {
    if (active_) {
        ThrowCkError(CKR_OPERATION_ACTIVE);
    }
    active_ = true;
}

void AlgDummyDigest::Update(const uint8_t* data, uint32_t length) {
    if (!active_) {
        ThrowCkError(CKR_OPERATION_NOT_INITIALIZED);
    }
    if (data == nullptr || length == 0) {
        active_ = false;
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    held_.assign(data, data + length);  // replaces, does not append
}

void AlgDummyDigest::Final(uint8_t* output, uint32_t* outputLength) {
    if (!active_) {
        ThrowCkError(CKR_OPERATION_NOT_INITIALIZED);
    }
    if (outputLength == nullptr) {
        active_ = false;
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    const uint32_t required = static_cast<uint32_t>(held_.size());
    if (output == nullptr) {
        *outputLength = required;
        ThrowCkError(0);  // the length query: the caller sees success
    }
    if (*outputLength < required) {
        *outputLength = required;
        ThrowCkError(CKR_BUFFER_TOO_SMALL);
    }
    *outputLength = required;
    if (required != 0) {
        std::memcpy(output, held_.data(), required);
    }
    active_ = false;
}

void AlgDummyDigest::Digest(const uint8_t* data, uint32_t length, uint8_t* output,
                            uint32_t* outputLength) {
    Update(data, length);
    Final(output, outputLength);
}

void AlgDummyDigest::InitAndDigest(const uint8_t* data, uint32_t length, uint8_t* output,
                                   uint32_t* outputLength) {
    Init();
    Digest(data, length, output, outputLength);
}

bool AlgDummyDigest::IsIdle() const { return !active_; }

}  // namespace ck_algo
