#include "algo/abstract_rsa_crypt.h"

#include <cstring>

#include <p11-kit/pkcs11.h>

#include "algo/alg_factory.h"
#include "algo/alg_pkcs1_crypt.h"
#include "token/ck_exception.h"

namespace ck_algo {

AbstractRsaCrypt::AbstractRsaCrypt(const RsaPublicComponents& key)
    : id_(ALG_RSA),
      pkcs1_(false),
      rsa_(CreateRsaPublic(key)),
      k_(static_cast<uint32_t>(key.n.size())),
      active_(false) {}

AbstractRsaCrypt::~AbstractRsaCrypt() = default;

AlgorithmId AbstractRsaCrypt::GetAlgorithmId() const { return id_; }

void AbstractRsaCrypt::RequireActive() const {
    if (!active_) {
        ThrowCkError(CKR_OPERATION_NOT_INITIALIZED);
    }
}

void AbstractRsaCrypt::RequireIdle() const {
    if (active_) {
        ThrowCkError(CKR_OPERATION_ACTIVE);
    }
}

void AbstractRsaCrypt::Init(uint8_t mode) {
    RequireIdle();
    active_ = true;
    pkcs1_ = (mode == 0);
}

void AbstractRsaCrypt::Update(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                              uint32_t* outputLength) {
    try {
        RequireActive();
        DoCrypt(input, inputLength, output, outputLength);
    } catch (const CkException& e) {
        if (GetCkErrNo(e) != CKR_BUFFER_TOO_SMALL) {
            active_ = false;
        }
        throw;
    }
}

void AbstractRsaCrypt::Final(uint8_t*, uint32_t* outputLength) {
    RequireActive();
    active_ = false;
    if (outputLength == nullptr) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    *outputLength = 0;
}

void AbstractRsaCrypt::Crypt(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                             uint32_t* outputLength) {
    Update(input, inputLength, output, outputLength);
    const bool lengthQuery = output == nullptr && outputLength != nullptr;
    if (!lengthQuery) {
        active_ = false;
    }
}

void AbstractRsaCrypt::InitAndCrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                    uint32_t* outputLength, uint8_t mode) {
    Init(mode);
    Crypt(input, inputLength, output, outputLength);
}

bool AbstractRsaCrypt::IsIdle() const { return !active_; }

void AbstractRsaCrypt::EncodeBlock(const uint8_t* input, uint32_t inputLength, uint8_t* block) {
    if (pkcs1_) {
        AlgPkcs1Crypt codec(k_);
        uint32_t blockLength = k_;
        codec.Encode(input, inputLength, block, &blockLength);
        return;
    }
    if (inputLength > k_) {
        ThrowCkError(CKR_DATA_LEN_RANGE);
    }
    if (inputLength != 0) {
        if (input == nullptr) {
            ThrowCkError(CKR_ARGUMENTS_BAD);
        }
        std::memcpy(block, input, inputLength);
    }
}

}  // namespace ck_algo
