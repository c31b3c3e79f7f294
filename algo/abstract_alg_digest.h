// A digest object that runs an OpenSSL digest method on an EVP_MD_CTX.
#pragma once

#include "algo/ialg_digest.h"
#include "algo/openssl_legacy.h"

namespace ck_algo {

// The last two steps of the output-length rule of Final and Digest, shared by
// the digest objects: a null output answers the length query (required is
// written, the value 0 thrown), a shorter *outputLength is set to required
// and fails with CKR_BUFFER_TOO_SMALL. Either way the operation goes on.
void CheckDigestOutputRoom(uint8_t* output, uint32_t* outputLength, uint32_t required);

class AbstractAlgDigest : public IAlgDigest {
public:
    explicit AbstractAlgDigest(AlgorithmId id);
    ~AbstractAlgDigest() override;
    AbstractAlgDigest(const AbstractAlgDigest&) = delete;
    AbstractAlgDigest& operator=(const AbstractAlgDigest&) = delete;

    AlgorithmId GetAlgorithmId() const override;
    void Init() override;
    void Update(const uint8_t* data, uint32_t length) override;
    void Final(uint8_t* output, uint32_t* outputLength) override;
    void Digest(const uint8_t* data, uint32_t length, uint8_t* output,
                uint32_t* outputLength) override;
    void InitAndDigest(const uint8_t* data, uint32_t length, uint8_t* output,
                       uint32_t* outputLength) override;
    bool IsIdle() const override;

    // The method to run.
    virtual const EVP_MD* GetDigestMethod() const = 0;

private:
    void CheckOutputLength(uint8_t* output, uint32_t* outputLength);
    void EndOperation();

    AlgorithmId id_;
    EVP_MD_CTX* ctx_;  // owned; null while idle
};

}  // namespace ck_algo
