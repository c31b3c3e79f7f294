// What the token's cryptography knows of each mechanism, beyond the contract
// of mechanisms.h: the functions it serves and its key sizes, for
// C_GetMechanismInfo.
#pragma once

#include <p11-kit/pkcs11.h>

namespace softtoken::mech {

// False for a mechanism the token does not have. Key sizes are in bits for
// RSA and SM2 and in bytes for the block ciphers.
bool DescribeMechanism(CK_MECHANISM_TYPE mechanism, CK_MECHANISM_INFO& info);

}  // namespace softtoken::mech
