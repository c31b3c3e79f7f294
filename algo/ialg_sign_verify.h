// A signature object: Sign and Verify over data and a signature.
#pragma once

#include <cstdint>

namespace ck_algo {

class IAlgSignVerify {
public:
    virtual void Sign(const uint8_t* data, uint32_t dataLength, uint8_t* signature,
                      uint32_t* signatureLength) = 0;
    // True when the signature matches; a mismatch is no failure.
    virtual bool Verify(const uint8_t* data, uint32_t dataLength, const uint8_t* signature,
                        uint32_t signatureLength) = 0;
    virtual ~IAlgSignVerify() = default;
};

}  // namespace ck_algo
