// The frame of every exported function that does work:
//
//     SKF_EXPORT ULONG DEVAPI SKF_Something(HANDLE h, BYTE* out) {
//         return RunInFrame([&] {
//             RequireArgs(h, out);   // 0x0A000006 before anything changes
//             ...                    // the internal operation; throws on failure
//         });
//     }
//
// The frame takes ApiMutex, runs the operation, releases the mutex, and only
// then turns a failure into the result code: a CkException through CkErrorMap
// (MapCkError, or MapPinError for the PIN functions) when its value fits 32
// bits, else kWideResultCode; any other exception as SAR_UNKNOWNERR. Nothing
// escapes it. The operation must not call an exported function or take
// ApiMutex itself.
//
// A failure that says the module's sessions are gone (the token was pulled
// out, and maybe put back) drops the Devices the operation looked up, still
// under ApiMutex, so that the next call makes them afresh
// (DeviceRegistry::EndFailedCall).
#pragma once

#include <utility>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <p11-kit/pkcs11.h>

#include "device/api_context.h"
#include "device/ck_error_map.h"
#include "skf.h"
#include "token/ck_exception.h"

// What an exported function returns for a failure whose carried value does
// not fit 32 bits (a module result outside what a result code can hold): one
// fixed failure code, whatever the value's low half says.
constexpr ULONG kWideResultCode = SAR_UNKNOWNERR;

namespace api_frame_detail {

// Maps the exception being handled (call only from inside a catch handler).
// pinInfo is null outside the PIN functions.
ULONG MapCurrentFailure(const CallPinInfo* pinInfo) noexcept;

// The device registry's bookkeeping of the call, under ApiMutex; nothing is
// made when the registry is not.
void BeginCall() noexcept;
void EndFailedCall(const CkException& e) noexcept;

template <class Operation>
ULONG Run(Operation&& operation, const CallPinInfo* pinInfo) noexcept {
    try {
        // Taking the mutex is inside the protected region: a failure to take
        // it is a failure of the call.
        boost::lock_guard<boost::mutex> lock(GetApiContext().ApiMutex);
        BeginCall();
        try {
            std::forward<Operation>(operation)();
        } catch (const CkException& e) {
            EndFailedCall(e);
            throw;
        }
        return SAR_OK;
    } catch (...) {
        // The guard was destroyed while the exception left the try block:
        // the mapping runs with the mutex released.
        return MapCurrentFailure(pinInfo);
    }
}

}  // namespace api_frame_detail

// The frame of an ordinary exported function.
template <class Operation>
ULONG RunInFrame(Operation&& operation) noexcept {
    return api_frame_detail::Run(std::forward<Operation>(operation), nullptr);
}

// The frame of SKF_ChangePIN, SKF_VerifyPIN and SKF_UnblockPIN: the operation
// fills pinInfo (a local of the exported function) with what it read of the
// PIN's state, and a failure is mapped with MapPinError.
template <class Operation>
ULONG RunPinFrame(CallPinInfo& pinInfo, Operation&& operation) noexcept {
    return api_frame_detail::Run(std::forward<Operation>(operation), &pinInfo);
}

// Fails the call with SAR_INVALIDPARAMERR (CKR_ARGUMENTS_BAD, 7, through the
// map) when any of the given handles or pointers is null. Call it first in
// the operation, before anything changes.
template <class... Pointers>
void RequireArgs(const Pointers*... pointers) {
    if (((pointers == nullptr) || ...)) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
}
