// The start of every entry point: takes the module mutex, journals the call,
// answers an armed failure and, for entries that need it, refuses calls before
// C_Initialize.
#pragma once

#include <mutex>

#include <p11-kit/pkcs11.h>

#include "softtoken/module_state.h"

namespace softtoken {

class EntryGuard {
public:
    explicit EntryGuard(const char* name, bool needsInitialize = true)
        : state(ModuleState::Get()), lock(state.mutex) {
        CK_RV armed = CKR_OK;
        if (state.journal.Enter(name, armed)) {
            done_ = true;
            result_ = armed;
        } else if (needsInitialize && !state.initialized) {
            done_ = true;
            result_ = CKR_CRYPTOKI_NOT_INITIALIZED;
        }
    }

    // True when the call is already answered by Result().
    bool Done() const { return done_; }
    CK_RV Result() const { return result_; }

    ModuleState& state;
    std::unique_lock<std::mutex> lock;

private:
    bool done_ = false;
    CK_RV result_ = CKR_OK;
};

}  // namespace softtoken
