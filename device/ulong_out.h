// Bridges a caller's 32-bit length (ULONG*) to the CK_ULONG the internal
// operations and the module use. The value goes back to the caller when the
// bridge ends, on success and on failure alike, so that a length written
// before a failure (a length query, a too-small buffer) reaches the caller.
#pragma once

#include <cstdint>

#include <p11-kit/pkcs11.h>

#include "skf.h"

class UlongOut {
public:
    explicit UlongOut(ULONG* caller) : caller_(caller), value_(caller ? *caller : 0) {}
    ~UlongOut() {
        if (caller_) {
            *caller_ = static_cast<ULONG>(value_);
        }
    }
    UlongOut(const UlongOut&) = delete;
    UlongOut& operator=(const UlongOut&) = delete;

    // The CK_ULONG to hand on; null when the caller gave no length, so that
    // the callee sees the caller's null.
    CK_ULONG* get() { return caller_ ? &value_ : nullptr; }
    CK_ULONG value() const { return value_; }

private:
    ULONG* caller_;
    CK_ULONG value_;
};
