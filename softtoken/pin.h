// One PIN of a token with its retry counter.
//
// Retry rules, shared by C_Login and every PIN entry of the aux table:
// - a right PIN resets the counter to its maximum and answers CKR_OK;
// - a wrong PIN takes one retry and answers CKR_VENDOR_PIN_RETRIES_LEFT with
//   the retries left in the low four bits (capped at 15);
// - the wrong PIN that takes the last retry answers 0x801063C0 (low bits 0)
//   and locks the PIN;
// - a locked PIN answers CKR_PIN_LOCKED (0xA4) for every later attempt, the
//   right PIN included, until it is set again (unblocking, a new application).
// PINs are compared in constant time and never leave this class.
#pragma once

#include <p11-kit/pkcs11.h>

#include "softtoken/mechanisms.h"

namespace softtoken {

class Pin {
public:
    Pin() = default;
    Pin(const CK_BYTE* value, CK_ULONG length, CK_ULONG maxRetries);
    ~Pin();
    Pin(const Pin&) = default;
    Pin& operator=(const Pin&) = default;

    // Checks a PIN by the rules above.
    CK_RV Check(const CK_BYTE* pin, CK_ULONG length);
    // A new value; the counter and lock stay as they are.
    void Change(const CK_BYTE* value, CK_ULONG length);
    // A new value with the counter back at its maximum, unlocked.
    void Reset(const CK_BYTE* value, CK_ULONG length);

    CK_ULONG MaxRetries() const { return maxRetries_; }
    CK_ULONG RetriesLeft() const { return retriesLeft_; }
    bool Locked() const { return locked_; }
    // Test control: sets the counter; 0 locks.
    void SetRetriesLeft(CK_ULONG left);

private:
    Bytes value_;
    CK_ULONG maxRetries_ = 0;
    CK_ULONG retriesLeft_ = 0;
    bool locked_ = false;
};

// The result of a wrong PIN with that many retries left.
CK_RV RetriesLeftResult(CK_ULONG left);

}  // namespace softtoken
