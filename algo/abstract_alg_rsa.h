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
    RSA*& Key() { return key_; }

protected:
    AbstractAlgRsa();

    typedef int (*RawRsaCall)(int, const unsigned char*, unsigned char*, RSA*, int);
    // CheckRsaArguments, then call with RSA_NO_PADDING.
    void RunRaw(RawRsaCall call, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                uint32_t* outputLength);

private:
    // True when the call was a length query that has been answered.
    bool CheckRsaArguments(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                           uint32_t* outputLength) const;

    RSA* key_;  // owned
};

}  // namespace ck_algo
