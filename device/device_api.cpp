// The exported functions on devices as a whole: listing, connecting and
// disconnecting, presence, device information, random numbers and device
// events.
#include <algorithm>
#include <cstring>

#include "device/api_frame.h"
#include "device/device_names.h"
#include "device/device_registry.h"
#include "device/handles.h"
#include "skf.h"
#include "token/module_binding.h"

namespace {

// Every field but these three is zero; nothing past the structure's 296
// bytes is written.
void WriteDevInfo(const TokenSummary& summary, DEVINFO& info) {
    std::memset(&info, 0, sizeof(info));
    std::memcpy(info.Label, summary.label.data(), std::min(summary.label.size(), sizeof(info.Label)));
    // The token's serial number has 16 bytes at most.
    std::memcpy(info.SerialNumber, summary.serialNumber.data(),
                std::min<std::size_t>(summary.serialNumber.size(), 16));
    info.DevAuthAlgId = SGD_SMS4_ECB;
}

// The result code of the failure being handled, for the two functions that
// call the module outside the frame.
ULONG MapUnframedFailure() noexcept { return api_frame_detail::MapCurrentFailure(nullptr); }

}  // namespace

extern "C" {

// bPresent is not read: only slots with a token present are listed.
SKF_EXPORT ULONG DEVAPI SKF_EnumDev(BOOL /*bPresent*/, LPSTR szNameList, ULONG* pulSize) {
    return RunInFrame([&] {
        RequireArgs(pulSize);
        RefreshDeviceNames(szNameList, GetApiContext(), pulSize);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev) {
    return RunInFrame([&] {
        RequireArgs(szName, phDev);
        ConnectDevice(GetApiContext(), szName, phDev);
    });
}

// The Device of the name stays in the registry, with its containers.
SKF_EXPORT ULONG DEVAPI SKF_DisConnectDev(DEVHANDLE hDev) {
    return RunInFrame([&] {
        if (hDev != nullptr) {
            FreeDeviceHandle(&CheckDeviceHandle(hDev));
        }
    });
}

SKF_EXPORT ULONG DEVAPI SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState) {
    if (szDevName != nullptr && pulDevState != nullptr) {
        // Stays so when the refresh fails.
        *pulDevState = DEV_UNKNOW_STATE;
    }
    return RunInFrame([&] {
        RequireArgs(szDevName, pulDevState);
        QueryDeviceState(GetApiContext(), szDevName, pulDevState);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) {
    return RunInFrame([&] {
        RequireArgs(hDev, pDevInfo);
        const DeviceHandle& handle = CheckDeviceHandle(hDev);
        TokenSummary summary;
        GetDeviceRegistry().FindDevice(handle.name).ReadTokenSummary(summary);
        WriteDevInfo(summary, *pDevInfo);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen) {
    return RunInFrame([&] {
        RequireArgs(hDev);
        if (ulRandomLen != 0) {
            RequireArgs(pbRandom);
        }
        const DeviceHandle& handle = CheckDeviceHandle(hDev);
        GetDeviceRegistry().FindDevice(handle.name).Session().GenerateRandom(pbRandom, ulRandomLen);
    });
}

// Waits in the module without ApiMutex, so that every other call (the
// cancellation among them) goes on meanwhile; the mutex is taken only for the
// refresh of the slot list and the device names after the event.
SKF_EXPORT ULONG DEVAPI SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen,
                                            ULONG* pulEvent) {
    if (pulEvent == nullptr) {
        return SAR_INVALIDPARAMERR;
    }
    try {
        // The module is initialised before the wait.
        GetP11FunctionList();
        AuxFunctionList* aux = GetAuxFunctionList();
        // The module writes the name's length as a CK_ULONG; the caller's
        // length is 32 bits.
        CK_ULONG nameLength = pulDevNameLen != nullptr ? *pulDevNameLen : 0;
        CK_SLOT_ID slot = 0;
        CK_BYTE event = 0;
        const CK_RV rv = aux->AuxWaitForDevEvent(0, &slot, szDevName,
                                                 pulDevNameLen != nullptr ? &nameLength : nullptr,
                                                 &event, nullptr);
        if (pulDevNameLen != nullptr) {
            *pulDevNameLen = static_cast<ULONG>(nameLength);
        }
        if (rv != CKR_OK) {
            ThrowCkError(rv);
        }
        *pulEvent = event == 1 ? 1 : 2;
    } catch (...) {
        return MapUnframedFailure();
    }
    return RunInFrame([&] {
        ULONG dropped = 0;
        RefreshDeviceNames(nullptr, GetApiContext(), &dropped);
    });
}

// Only asks the module to end the pending wait; takes no mutex.
SKF_EXPORT ULONG DEVAPI SKF_CancelWaitForDevEvent(void) {
    try {
        const CK_RV rv = GetAuxFunctionList()->AuxCancelWaitForDevEvent();
        if (rv != CKR_OK) {
            ThrowCkError(rv);
        }
    } catch (...) {
        return MapUnframedFailure();
    }
    return SAR_OK;
}

}  // extern "C"
