/*
 * Runs an SM3 digest as a small state machine around running_, which tells whether ctx_ holds an
 * operation. Init starts it, Update feeds it, and Final finishes it and wipes the context through
 * EndOperation. Output arguments are checked before anything is consumed, so a length query or a
 * short buffer can be retried.
 */
#include "algo/alg_sm3.h"

#include <p11-kit/pkcs11.h>

#include "algo/abstract_alg_digest.h"
#include "algo/openssl_legacy.h"
#include "token/ck_exception.h"

namespace ck_algo {
namespace {

uint32_t OutputSizeOf(AlgorithmId id) {
    switch (id) {
    case ALG_SM3_160:
        return 20;
    case ALG_SM3_192:
        return 24;
    default:
        return SM3_DIGEST_SIZE;
    }
}

}  // namespace

AlgSm3::AlgSm3(AlgorithmId id) : id_(id), size_(OutputSizeOf(id)), running_(false), ctx_() {}

AlgSm3::~AlgSm3() { EndOperation(); }

AlgorithmId AlgSm3::GetAlgorithmId() const { return id_; }

void AlgSm3::EndOperation() {
    if (running_) {
        OPENSSL_cleanse(&ctx_, sizeof(ctx_));
        running_ = false;
    }
}

void AlgSm3::Init() {
    if (running_) {
        ThrowCkError(CKR_OPERATION_ACTIVE);
    }
    Sm3Start(ctx_, size_);
    running_ = true;
}

void AlgSm3::Update(const uint8_t* data, uint32_t length) {
    if (length == 0) {
        if (!running_) {
            ThrowCkError(CKR_OPERATION_NOT_INITIALIZED);
        }
        return;  // nothing to feed
    }
    // Null data with a nonzero length is tested before running_, so it gives CKR_ARGUMENTS_BAD
    // even when idle.
    if (data == nullptr) {
        EndOperation();
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    if (!running_) {
        ThrowCkError(CKR_OPERATION_NOT_INITIALIZED);
    }
    Sm3Feed(ctx_, data, length);
}

void AlgSm3::CheckOutput(uint8_t* output, uint32_t* outputLength) {
    if (!running_) {
        ThrowCkError(CKR_OPERATION_NOT_INITIALIZED);
    }
    if (outputLength == nullptr) {
        EndOperation();
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    CheckDigestOutputRoom(output, outputLength, size_);
}

void AlgSm3::Final(uint8_t* output, uint32_t* outputLength) {
    CheckOutput(output, outputLength);
    Sm3Finish(ctx_, output);
    *outputLength = size_;
    EndOperation();
}

void AlgSm3::Digest(const uint8_t* data, uint32_t length, uint8_t* output,
                    uint32_t* outputLength) {
    // Checked before Update: otherwise a length query followed by the real call would hash the
    // data twice.
    CheckOutput(output, outputLength);
    Update(data, length);
    Final(output, outputLength);
}

void AlgSm3::InitAndDigest(const uint8_t* data, uint32_t length, uint8_t* output,
                           uint32_t* outputLength) {
    // A length query made here leaves the operation running, so the follow-up call must be Digest;
    // a second Init gives CKR_OPERATION_ACTIVE.
    Init();
    Digest(data, length, output, outputLength);
}

bool AlgSm3::IsIdle() const { return !running_; }

}  // namespace ck_algo
