// One PKCS#11 session: its slot, whether it may write, its search and its
// active cryptographic operations (one per kind).
#pragma once

#include <array>
#include <memory>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "softtoken/mechanisms.h"

namespace softtoken {

struct FindState {
    bool active = false;
    std::vector<CK_OBJECT_HANDLE> results;
    std::size_t next = 0;
};

struct Session {
    CK_SESSION_HANDLE handle = 0;
    CK_SLOT_ID slot = 0;
    bool readWrite = false;
    FindState find;
    std::array<std::unique_ptr<CryptoOperation>, 4> operations;

    std::unique_ptr<CryptoOperation>& Operation(OpKind kind) {
        return operations[static_cast<std::size_t>(kind)];
    }
};

}  // namespace softtoken
