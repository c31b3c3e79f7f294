// RSA keys as big-endian byte strings: the form in which the local algorithm
// classes and the container and key services exchange RSA keys.
//
// Strings handed in may start with zero bytes; strings made by the library
// are minimal (no leading zero byte) and at least one byte long.
#pragma once

#include <cstdint>
#include <vector>

namespace ck_algo {

typedef std::vector<uint8_t> ByteString;

// Overwrites the bytes of s with zeros (the compiler may not drop it).
void WipeByteString(ByteString& s);

struct RsaPublicComponents {
    ByteString n;  // modulus
    ByteString e;  // public exponent
};

struct RsaPrivateComponents {
    ByteString n;
    ByteString e;
    ByteString d;     // private exponent
    ByteString p;
    ByteString q;
    ByteString dmp1;  // d mod (p-1)
    ByteString dmq1;  // d mod (q-1)
    ByteString iqmp;  // q^-1 mod p

    RsaPrivateComponents() = default;
    RsaPrivateComponents(const RsaPrivateComponents&) = default;
    RsaPrivateComponents(RsaPrivateComponents&&) = default;
    RsaPrivateComponents& operator=(const RsaPrivateComponents&) = default;
    RsaPrivateComponents& operator=(RsaPrivateComponents&&) = default;
    // The private values are wiped before their memory is released.
    ~RsaPrivateComponents();
};

}  // namespace ck_algo
