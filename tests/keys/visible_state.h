// What a caller can see of a container through the exported functions: both
// exported public keys, both key pairs' certificates, and the number of token
// objects. Tests compare it before and after a call that must change nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "skf.h"
#include "softtoken/softtoken_control.h"

namespace container_test {

struct VisibleState {
    std::vector<uint8_t> signKey, encryptKey, signCert, encryptCert;
    std::size_t objects = 0;
    bool operator==(const VisibleState& o) const {
        return signKey == o.signKey && encryptKey == o.encryptKey && signCert == o.signCert &&
               encryptCert == o.encryptCert && objects == o.objects;
    }
};

// An output of call with the length-query convention; empty when it fails.
inline std::vector<uint8_t> ExportedBytes(const std::function<ULONG(BYTE*, ULONG*)>& call) {
    std::vector<uint8_t> out(512, 0);
    ULONG length = static_cast<ULONG>(out.size());
    if (call(out.data(), &length) != SAR_OK) {
        return {};
    }
    out.resize(length);
    return out;
}

inline VisibleState VisibleStateOf(HCONTAINER c, CK_SLOT_ID slot) {
    VisibleState s;
    s.signKey = ExportedBytes([&](BYTE* b, ULONG* l) { return SKF_ExportPublicKey(c, 1, b, l); });
    s.encryptKey =
        ExportedBytes([&](BYTE* b, ULONG* l) { return SKF_ExportPublicKey(c, 0, b, l); });
    s.signCert =
        ExportedBytes([&](BYTE* b, ULONG* l) { return SKF_ExportCertificate(c, TRUE, b, l); });
    s.encryptCert =
        ExportedBytes([&](BYTE* b, ULONG* l) { return SKF_ExportCertificate(c, FALSE, b, l); });
    s.objects = SoftTokenTokenObjectCount(slot);
    return s;
}

}  // namespace container_test
