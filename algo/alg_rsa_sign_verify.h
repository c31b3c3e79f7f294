// RSA signature verification with a caller's public key: the signature is
// opened with the bare public-key function and compared with the block
// expected for the data.
#pragma once

#include <memory>

#include "algo/ialg_rsa.h"
#include "algo/ialg_sign_verify.h"
#include "algo/rsa_components.h"

namespace ck_algo {

class AlgRsaSignVerify : public IAlgSignVerify {
public:
    explicit AlgRsaSignVerify(const RsaPublicComponents& key);
    ~AlgRsaSignVerify() override;
    AlgRsaSignVerify(const AlgRsaSignVerify&) = delete;
    AlgRsaSignVerify& operator=(const AlgRsaSignVerify&) = delete;

    // Holds no private key: returns at once and writes nothing.
    void Sign(const uint8_t* data, uint32_t dataLength, uint8_t* signature,
              uint32_t* signatureLength) override;
    // Data shorter than k is a hash (MD5, SHA-1 or the 36-byte hash) whose
    // type 1 block is expected; otherwise its first k bytes are the block.
    bool Verify(const uint8_t* data, uint32_t dataLength, const uint8_t* signature,
                uint32_t signatureLength) override;

private:
    void MakeBlock(const uint8_t* data, uint32_t dataLength, uint8_t* block);

    std::unique_ptr<IAlgRsa> rsa_;
    uint32_t k_;
};

}  // namespace ck_algo
