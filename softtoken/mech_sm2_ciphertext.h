// The two forms of an SM2 cipher text: the token's x (32) || y (32) || C2 ||
// C3 (32), with no point-format byte, and OpenSSL's DER form
// SEQUENCE { x INTEGER, y INTEGER, C3 OCTET STRING, C2 OCTET STRING }.
#pragma once

#include <cstddef>

#include "softtoken/mech_secure_bytes.h"

namespace softtoken::mech {

constexpr size_t kSm2CoordBytes = 32;
constexpr size_t kSm2HashBytes = 32;
// x, y and C3 around the cipher text C2.
constexpr size_t kSm2CipherOverhead = 2 * kSm2CoordBytes + kSm2HashBytes;

// False when the input is shorter than the overhead.
bool Sm2RawToDer(const CK_BYTE* raw, size_t rawLen, SecureBytes& der);

// False for anything but exactly the DER form above with coordinates below
// 2^256 and a 32-byte hash, nothing after it.
bool Sm2DerToRaw(const CK_BYTE* der, size_t derLen, SecureBytes& raw);

}  // namespace softtoken::mech
