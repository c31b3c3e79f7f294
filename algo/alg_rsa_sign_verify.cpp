#include "algo/alg_rsa_sign_verify.h"

#include <cstring>

#include <p11-kit/pkcs11.h>

#include "algo/alg_factory.h"
#include "algo/alg_pkcs1_sign.h"
#include "algo/wiped_buffer.h"
#include "token/ck_exception.h"

namespace ck_algo {

AlgRsaSignVerify::AlgRsaSignVerify(const RsaPublicComponents& key)
    : rsa_(CreateRsaPublic(key)), k_(static_cast<uint32_t>(key.n.size())) {}

AlgRsaSignVerify::~AlgRsaSignVerify() = default;

void AlgRsaSignVerify::Sign(const uint8_t*, uint32_t, uint8_t*, uint32_t*) {}

void AlgRsaSignVerify::MakeBlock(const uint8_t* data, uint32_t dataLength, uint8_t* block) {
    if (data == nullptr) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    if (dataLength < k_) {
        AlgPkcs1Sign codec(k_);
        uint32_t blockLength = k_;
        codec.Encode(data, dataLength, block, &blockLength);
        return;
    }
    std::memcpy(block, data, k_);
}

bool AlgRsaSignVerify::Verify(const uint8_t* data, uint32_t dataLength, const uint8_t* signature,
                              uint32_t signatureLength) {
    WipedBuffer opened(k_);
    uint32_t openedLength = k_;
    rsa_->Decrypt(signature, signatureLength, opened.data(), &openedLength);
    WipedBuffer expected(k_);
    MakeBlock(data, dataLength, expected.data());
    return openedLength == k_ && std::memcmp(opened.data(), expected.data(), k_) == 0;
}

}  // namespace ck_algo
