// The fingerprint model of a token. The token has no sensor: it only keeps
// the templates imported for a PIN reference, by id (0 to 15).
#pragma once

#include <cstdint>
#include <map>

#include <p11-kit/pkcs11.h>

#include "softtoken/mechanisms.h"

namespace softtoken {

class FingerprintStore {
public:
    // Stores data under the lowest free id of the PIN reference;
    // CKR_DEVICE_MEMORY when all 16 are taken.
    CK_RV Import(CK_ULONG pinRef, const CK_BYTE* data, CK_ULONG length);
    // CKR_ARGUMENTS_BAD when no template has that id.
    CK_RV Delete(CK_ULONG pinRef, uint16_t id);
    // Bit i set: a template with id i is stored.
    uint16_t Bitmap(CK_ULONG pinRef) const;
    void Clear() { templates_.clear(); }

private:
    std::map<CK_ULONG, std::map<uint16_t, Bytes>> templates_;
};

}  // namespace softtoken
