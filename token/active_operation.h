// Recovering a session from an operation that the module keeps active while
// its owner believes none is: an Init that the module carried out but
// reported as failed, or a failed call that the module did not end. PKCS#11
// allows one operation of each kind in a session, so every later Init of
// that kind would answer CKR_OPERATION_ACTIVE until the session ends.
// Owners of an operation (key pairs, session keys) start theirs through
// InitEndingActive.
#pragma once

#include <functional>

#include <p11-kit/pkcs11.h>

#include "token/ck_exception.h"

// The module's finishing call of an operation (C_Sign, C_Decrypt,
// C_EncryptFinal, ...) into output, length in and out; throws its failure.
using FinishCall = std::function<void(CK_BYTE* output, CK_ULONG* length)>;

// Ends the active operation by finishing it into a scratch buffer of at least
// initialLength bytes that is wiped unread. Every answer but
// CKR_BUFFER_TOO_SMALL ends an operation; a too-small answer is followed with
// the larger length the module asks for, a few times and up to a bound. No
// failure of the module is thrown: the module's last answer is returned.
CK_RV FinishIntoScratch(const FinishCall& finish, CK_ULONG initialLength);

// init(); when the module answers CKR_OPERATION_ACTIVE, endActive() ends the
// operation left active and init() runs once more, its outcome the caller's.
// Any other failure of the first init() goes on unchanged.
template <class Init, class EndActive>
void InitEndingActive(Init&& init, EndActive&& endActive) {
    try {
        init();
        return;
    } catch (const CkException& e) {
        if (GetCkErrNo(e) != CKR_OPERATION_ACTIVE) {
            throw;
        }
    }
    endActive();
    init();
}
