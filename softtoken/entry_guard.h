// The start of every entry point: takes the module mutex, journals the call,
// answers an armed failure and, for entries that need it, refuses calls before
// C_Initialize.
//
// A failure armed to follow the call (SoftTokenFailNextAfterCall) lets the
// entry do its work; the entry's row in the function tables, made with
// SOFTTOKEN_REPORTED, then hands the armed value to the caller instead of the
// entry's own result.
#pragma once

#include <mutex>

#include <p11-kit/pkcs11.h>

#include "softtoken/module_state.h"

namespace softtoken {

// The failure armed to replace the result of the entry running on this
// thread; set by EntryGuard, used up by the table row of the entry.
struct ReportedFailure {
    bool armed = false;
    CK_RV value = CKR_OK;
};
ReportedFailure& ThreadReportedFailure();

class EntryGuard {
public:
    explicit EntryGuard(const char* name, bool needsInitialize = true)
        : state(ModuleState::Get()), lock(state.mutex) {
        CK_RV armed = CKR_OK;
        if (state.journal.Enter(name, armed)) {
            done_ = true;
            result_ = armed;
            armed_ = armed;
            return;
        }
        if (state.journal.TakeAfterCall(name, armed)) {
            armed_ = armed;
            ThreadReportedFailure() = ReportedFailure{true, armed};
        }
        if (needsInitialize && !state.initialized) {
            done_ = true;
            result_ = CKR_CRYPTOKI_NOT_INITIALIZED;
        }
    }

    // True when the call is already answered by Result().
    bool Done() const { return done_; }
    CK_RV Result() const { return result_; }
    // The failure this call reports because one was armed, in either form
    // (CKR_OK when none was).
    CK_RV ArmedFailure() const { return armed_; }

    ModuleState& state;
    std::unique_lock<std::mutex> lock;

private:
    bool done_ = false;
    CK_RV result_ = CKR_OK;
    CK_RV armed_ = CKR_OK;
};

// The row of an entry in a function table: the entry's own result, or the
// failure armed to follow its call.
template <typename Function, Function* Entry>
struct ReportedEntry;

template <typename... Args, CK_RV (*Entry)(Args...)>
struct ReportedEntry<CK_RV(Args...), Entry> {
    static CK_RV Call(Args... args) {
        const CK_RV rv = Entry(args...);
        ReportedFailure& reported = ThreadReportedFailure();
        if (!reported.armed) return rv;
        reported.armed = false;
        return reported.value;
    }
};

#define SOFTTOKEN_REPORTED(entry) (&::softtoken::ReportedEntry<decltype(entry), &entry>::Call)

}  // namespace softtoken
