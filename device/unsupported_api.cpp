// Device authentication, locking and application deletion are not offered by
// the token; these entry points succeed without reading their arguments.
#include "skf.h"

extern "C" {

SKF_EXPORT ULONG DEVAPI SKF_DevAuth(DEVHANDLE, BYTE*, ULONG) { return SAR_OK; }

SKF_EXPORT ULONG DEVAPI SKF_ChangeDevAuthKey(DEVHANDLE, BYTE*, ULONG) { return SAR_OK; }

SKF_EXPORT ULONG DEVAPI SKF_GetDevAuthInfo(DEVHANDLE, ULONG*, BYTE*, ULONG*) { return SAR_OK; }

SKF_EXPORT ULONG DEVAPI SKF_LockDev(DEVHANDLE, ULONG) { return SAR_OK; }

SKF_EXPORT ULONG DEVAPI SKF_UnlockDev(DEVHANDLE) { return SAR_OK; }

SKF_EXPORT ULONG DEVAPI SKF_DeleteApplication(DEVHANDLE, LPSTR) { return SAR_OK; }

}  // extern "C"
