// The exported PIN functions. SKF_ChangePIN, SKF_VerifyPIN and
// SKF_UnblockPIN map their failures with what the same call read of the PIN's
// state; PINs are handed to the module as the caller gave them and never kept.
#include <cstring>

#include "device/api_frame.h"
#include "device/device_registry.h"
#include "device/handles.h"
#include "device/ulong_out.h"
#include "skf.h"
#include "token/module_binding.h"

namespace {

void Check(CK_RV rv) {
    if (rv != CKR_OK) {
        ThrowCkError(rv);
    }
}

const BYTE* PinBytes(LPSTR pin) { return reinterpret_cast<const BYTE*>(pin); }
CK_ULONG PinLength(LPSTR pin) { return static_cast<CK_ULONG>(std::strlen(pin)); }

Device& DeviceOfApplication(HAPPLICATION hApplication) {
    return GetDeviceRegistry().FindDevice(DeviceNameOf(CheckApplicationHandle(hApplication)));
}

struct PinState {
    BYTE flag = 0;
    BYTE maxRetry = 0;
    BYTE used = 0;
    BYTE fourth = 0;
};

PinState ReadPinState(Device& device, ULONG pinType) {
    const CK_ULONG reference = device.GetPinRef(pinType);
    PinState state;
    Check(GetAuxFunctionList()->AuxGetPinInfo(device.SlotId(), reference, &state.flag,
                                              &state.maxRetry, &state.used, &state.fourth));
    return state;
}

// Before a user-PIN change or verification: on a slot whose record says so,
// what the token tells of the user PIN goes into the call's PIN information.
void UserPinPrelude(HAPPLICATION hApplication, ULONG pinType, CallPinInfo& pinInfo) {
    if (pinType != Device::kUserPinType) {
        return;
    }
    Device& device = DeviceOfApplication(hApplication);
    TokenSummary summary;
    device.ReadTokenSummary(summary);
    if (summary.infoWord == 0) {
        return;
    }
    const PinState state = ReadPinState(device, Device::kUserPinType);
    if (state.flag == 1) {
        pinInfo.PinInfoFlag = 1;
        pinInfo.PinInfoMaxRetry = state.maxRetry;
    }
}

}  // namespace

extern "C" {

SKF_EXPORT ULONG DEVAPI SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin,
                                      LPSTR szNewPin, ULONG* pulRetryCount) {
    CallPinInfo pinInfo;
    return RunPinFrame(pinInfo, [&] {
        RequireArgs(hApplication, szOldPin, szNewPin, pulRetryCount);
        CheckApplicationHandle(hApplication);
        *pulRetryCount = 0;
        UserPinPrelude(hApplication, ulPINType, pinInfo);
        Device& device = DeviceOfApplication(hApplication);
        UlongOut retryCount(pulRetryCount);
        device.ChangePin(ulPINType, PinBytes(szOldPin), PinLength(szOldPin), PinBytes(szNewPin),
                         PinLength(szNewPin), retryCount.get());
    });
}

SKF_EXPORT ULONG DEVAPI SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                                      ULONG* pulRetryCount) {
    CallPinInfo pinInfo;
    return RunPinFrame(pinInfo, [&] {
        RequireArgs(hApplication, szPIN, pulRetryCount);
        CheckApplicationHandle(hApplication);
        *pulRetryCount = 0;
        UserPinPrelude(hApplication, ulPINType, pinInfo);
        Device& device = DeviceOfApplication(hApplication);
        UlongOut retryCount(pulRetryCount);
        device.VerifyPin(ulPINType, PinBytes(szPIN), PinLength(szPIN), retryCount.get());
    });
}

// The PIN information stays 0: the mapping decides from the module's value.
SKF_EXPORT ULONG DEVAPI SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN,
                                       LPSTR szNewUserPIN, ULONG* pulRetryCount) {
    CallPinInfo pinInfo;
    return RunPinFrame(pinInfo, [&] {
        RequireArgs(hApplication, szAdminPIN, szNewUserPIN, pulRetryCount);
        CheckApplicationHandle(hApplication);
        *pulRetryCount = 0;
        Device& device = DeviceOfApplication(hApplication);
        UlongOut retryCount(pulRetryCount);
        Check(GetAuxFunctionList()->AuxUnblockPin(device.SlotId(), PinBytes(szAdminPIN),
                                                  PinLength(szAdminPIN), PinBytes(szNewUserPIN),
                                                  PinLength(szNewUserPIN), retryCount.get()));
    });
}

// The token does not tell whether a PIN is still its default: *pbDefaultPin
// (when given) is FALSE.
SKF_EXPORT ULONG DEVAPI SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType,
                                       ULONG* pulMaxRetryCount, ULONG* pulRemainRetryCount,
                                       BOOL* pbDefaultPin) {
    return RunInFrame([&] {
        RequireArgs(hApplication, pulMaxRetryCount, pulRemainRetryCount);
        Device& device = DeviceOfApplication(hApplication);
        const PinState state = ReadPinState(device, ulPINType);
        *pulMaxRetryCount = state.maxRetry;
        // Widened first: a used count above the maximum wraps around.
        *pulRemainRetryCount = static_cast<ULONG>(state.maxRetry) - static_cast<ULONG>(state.used);
        if (pbDefaultPin != nullptr) {
            *pbDefaultPin = FALSE;
        }
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ClearSecureState(HAPPLICATION hApplication) {
    return RunInFrame([&] {
        RequireArgs(hApplication);
        DeviceOfApplication(hApplication).ClearSecureState();
    });
}

}  // extern "C"
