// Device authentication, locking and application deletion are not offered by
// the token. These entry points check their device handle as every other
// function does (a null, closed or foreign value, or a handle of another
// kind, gets SAR_INVALIDPARAMERR), then succeed without reading their other
// arguments or calling the token.
#include "device/api_frame.h"
#include "device/handles.h"
#include "skf.h"

namespace {

ULONG CheckedNoOp(DEVHANDLE hDev) {
    return RunInFrame([&] { CheckDeviceHandle(hDev); });
}

}  // namespace

extern "C" {

SKF_EXPORT ULONG DEVAPI SKF_DevAuth(DEVHANDLE hDev, BYTE*, ULONG) { return CheckedNoOp(hDev); }

SKF_EXPORT ULONG DEVAPI SKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE*, ULONG) {
    return CheckedNoOp(hDev);
}

SKF_EXPORT ULONG DEVAPI SKF_GetDevAuthInfo(DEVHANDLE hDev, ULONG*, BYTE*, ULONG*) {
    return CheckedNoOp(hDev);
}

SKF_EXPORT ULONG DEVAPI SKF_LockDev(DEVHANDLE hDev, ULONG) { return CheckedNoOp(hDev); }

SKF_EXPORT ULONG DEVAPI SKF_UnlockDev(DEVHANDLE hDev) { return CheckedNoOp(hDev); }

SKF_EXPORT ULONG DEVAPI SKF_DeleteApplication(DEVHANDLE hDev, LPSTR) { return CheckedNoOp(hDev); }

}  // extern "C"
