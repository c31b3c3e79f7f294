// What a caller can see of a container through the exported functions: both
// exported public keys, both key pairs' certificates, the CA certificate, and
// the number of token objects. Tests compare it before and after a call that
// must change nothing, through the Device that made the call and through a
// fresh one, made after the token was pulled out and put back: only the fresh
// one shows what a later process finds on the token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "skf.h"
#include "softtoken/softtoken_control.h"

namespace container_test {

struct VisibleState {
    std::vector<uint8_t> signKey, encryptKey, signCert, encryptCert, caCert;
    std::size_t objects = 0;
    bool operator==(const VisibleState& o) const {
        return signKey == o.signKey && encryptKey == o.encryptKey && signCert == o.signCert &&
               encryptCert == o.encryptCert && caCert == o.caCert && objects == o.objects;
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
    s.caCert = ExportedBytes([&](BYTE* b, ULONG* l) { return SKF_ExportCACertificate(c, b, l); });
    s.objects = SoftTokenTokenObjectCount(slot);
    return s;
}

// The token of slot is pulled out and put back, so that the next call makes
// the Device of app afresh; the user PIN is verified again (the first try
// may meet the ended session, which drops the Device). The container name
// is then opened anew: its handle, to be closed by the caller, goes to
// reopened (null when the open fails).
inline ULONG ReopenAfterReinsert(CK_SLOT_ID slot, HAPPLICATION app, const char* userPin,
                                 const std::string& name, HCONTAINER* reopened) {
    *reopened = nullptr;
    const CK_RV reinserted = SoftTokenReinsertToken(slot);
    if (reinserted != CKR_OK) {
        return static_cast<ULONG>(reinserted);
    }
    ULONG retry = 0;
    ULONG rv = SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>(userPin), &retry);
    if (rv != SAR_OK) {
        rv = SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>(userPin), &retry);
    }
    if (rv != SAR_OK) {
        return rv;
    }
    return SKF_OpenContainer(app, const_cast<char*>(name.c_str()), reopened);
}

// VisibleStateOf the container name as a fresh Device sees it (see
// ReopenAfterReinsert); an empty state with objects counted when it cannot
// be opened.
inline VisibleState VisibleStateAfterReinsert(CK_SLOT_ID slot, HAPPLICATION app,
                                              const char* userPin, const std::string& name,
                                              HCONTAINER* reopened) {
    if (ReopenAfterReinsert(slot, app, userPin, name, reopened) != SAR_OK) {
        VisibleState none;
        none.objects = SoftTokenTokenObjectCount(slot);
        return none;
    }
    return VisibleStateOf(*reopened, slot);
}

}  // namespace container_test
