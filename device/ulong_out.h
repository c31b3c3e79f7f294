// Bridges a caller's 32-bit length (ULONG*) to the CK_ULONG the internal
// operations and the module use (UlongOut), or to the uint32_t of the local
// algorithms (Uint32Out; ULONG is unsigned long on Windows). The value goes
// back to the caller when the bridge ends, on success and on failure alike, so
// that a length written before a failure (a length query, a too-small buffer)
// reaches the caller.
#pragma once

#include <cstdint>

#include <p11-kit/pkcs11.h>

#include "skf.h"

template <class Inner>
class BasicUlongOut {
public:
    explicit BasicUlongOut(ULONG* caller)
        : caller_(caller), value_(caller ? static_cast<Inner>(*caller) : 0) {}
    ~BasicUlongOut() {
        if (caller_) {
            *caller_ = static_cast<ULONG>(value_);
        }
    }
    BasicUlongOut(const BasicUlongOut&) = delete;
    BasicUlongOut& operator=(const BasicUlongOut&) = delete;

    // The length to hand on; null when the caller gave no length, so that
    // the callee sees the caller's null.
    Inner* get() { return caller_ ? &value_ : nullptr; }
    Inner value() const { return value_; }

private:
    ULONG* caller_;
    Inner value_;
};

using UlongOut = BasicUlongOut<CK_ULONG>;
using Uint32Out = BasicUlongOut<uint32_t>;
