// An RSA cipher object over a caller's public key: the idle / active state,
// the block encoding and the k-byte block handed to the raw key object.
#pragma once

#include <memory>

#include "algo/ialg_crypt.h"
#include "algo/ialg_rsa.h"
#include "algo/rsa_components.h"

namespace ck_algo {

class AbstractRsaCrypt : public AbstractAlgCrypt {
public:
    ~AbstractRsaCrypt() override;
    AbstractRsaCrypt(const AbstractRsaCrypt&) = delete;
    AbstractRsaCrypt& operator=(const AbstractRsaCrypt&) = delete;

    AlgorithmId GetAlgorithmId() const override;
    void Init(uint8_t mode) override;
    void Update(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                uint32_t* outputLength) override;
    void Final(uint8_t* output, uint32_t* outputLength) override;
    void Crypt(const uint8_t* input, uint32_t inputLength, uint8_t* output,
               uint32_t* outputLength) override;
    void InitAndCrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                      uint32_t* outputLength, uint8_t mode) override;
    bool IsIdle() const override;

protected:
    // The key object is made here, so bad components fail at construction.
    explicit AbstractRsaCrypt(const RsaPublicComponents& key);

    void RequireActive() const;
    void RequireIdle() const;
    virtual void DoCrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                         uint32_t* outputLength) = 0;

    // Fills the k-byte block from the input: the type 2 block when the
    // PKCS#1 flag is set, else the input at the start of a zero block.
    void EncodeBlock(const uint8_t* input, uint32_t inputLength, uint8_t* block);

    IAlgRsa& KeyObject() { return *rsa_; }
    uint32_t KeyLength() const { return k_; }

private:
    AlgorithmId id_;
    bool pkcs1_;
    std::unique_ptr<IAlgRsa> rsa_;
    uint32_t k_;
    bool active_;
};

}  // namespace ck_algo
