// The owner of the OpenSSL key behind a raw RSA key object, and the argument
// rule and call shared by the four raw operations.
#pragma once

#include "algo/ialg_rsa.h"
#include "algo/openssl_legacy.h"

namespace ck_algo {

class AbstractAlgRsa : public IAlgRsa {
public:
    ~AbstractAlgRsa() override;
    AbstractAlgRsa(const AbstractAlgRsa&) = delete;
    AbstractAlgRsa& operator=(const AbstractAlgRsa&) = delete;

    // The key, for the factories that load it.
    EVP_PKEY*& Key() { return key_; }

protected:
    AbstractAlgRsa();

    // The four raw functions, all without padding: the public key applied
    // (RawOp::PublicEncrypt and PublicDecrypt, the same function) and the
    // private key applied (PrivateEncrypt and PrivateDecrypt).
    enum class RawOp { PublicEncrypt, PublicDecrypt, PrivateEncrypt, PrivateDecrypt };
    // CheckRsaArguments, then the operation on the key.
    void RunRaw(RawOp op, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                uint32_t* outputLength);

private:
    // True when the call was a length query that has been answered.
    bool CheckRsaArguments(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                           uint32_t* outputLength) const;

    EVP_PKEY* key_;  // owned; made in the library's OpenSSL context
};

}  // namespace ck_algo
