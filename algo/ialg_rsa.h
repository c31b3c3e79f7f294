// A raw RSA key object: the bare RSA function, no padding, with a key that
// the caller supplies.
#pragma once

#include <cstdint>

namespace ck_algo {

// Input is one whole block of the modulus' significant length. On entry
// *outputLength is the capacity of output; on success it is the number of
// bytes written, always the input length. A null output is a length query.
class IAlgRsa {
public:
    virtual void Encrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                         uint32_t* outputLength) = 0;
    virtual void Decrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                         uint32_t* outputLength) = 0;
    virtual ~IAlgRsa() = default;
};

}  // namespace ck_algo
