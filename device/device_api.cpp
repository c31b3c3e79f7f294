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

// The room the wait gives the module for a device name: every name a slot
// can carry (the name field of the slot's record, NUL included).
constexpr CK_ULONG kDeviceNameRoom = sizeof(SlotNameRecord::name);

// The caller's side of SKF_WaitForDevEvent: where the device name goes, if
// anywhere, and the event.
struct DevEventOut {
    LPSTR name;
    ULONG* nameLength;
    ULONG* event;

    // The name does not fit a buffer the caller gave with its size.
    bool TooSmallFor(const DevEventRecord& e) const {
        return name != nullptr && nameLength != nullptr && *nameLength <= e.deviceName.size();
    }
    // The name with its NUL, its length without, and the event.
    void Report(const DevEventRecord& e) const {
        if (nameLength != nullptr) {
            if (name != nullptr) {
                std::memcpy(name, e.deviceName.c_str(), e.deviceName.size() + 1);
            }
            *nameLength = static_cast<ULONG>(e.deviceName.size());
        }
        *event = e.event == 1 ? 1 : 2;
    }
};

// The event comes from the module: the wait holds no mutex.
DevEventRecord WaitInModule() {
    // The module is initialised before the wait.
    GetP11FunctionList();
    AuxFunctionList* aux = GetAuxFunctionList();
    char name[kDeviceNameRoom] = {};
    CK_ULONG nameLength = kDeviceNameRoom;
    CK_SLOT_ID slot = 0;
    CK_BYTE event = 0;
    const CK_RV rv = aux->AuxWaitForDevEvent(0, &slot, name, &nameLength, &event, nullptr);
    if (rv != CKR_OK) {
        ThrowCkError(rv);
    }
    DevEventRecord e;
    e.event = event;
    // A name longer than any slot's is not written by the module; the event
    // then comes without it.
    if (nameLength < kDeviceNameRoom) {
        e.deviceName.assign(name, strnlen(name, nameLength));
    }
    return e;
}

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
// cancellation among them) goes on meanwhile; the mutex is taken only to look
// at the kept events and for the refresh of the slot list and the device
// names after the event. An event whose name does not fit the caller's
// buffer is not reported: SAR_BUFFER_TOO_SMALL with the room the name needs
// (NUL included), and the event is kept for the next wait, which reports it
// before it asks the module.
SKF_EXPORT ULONG DEVAPI SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen,
                                            ULONG* pulEvent) {
    if (pulEvent == nullptr) {
        return SAR_INVALIDPARAMERR;
    }
    const DevEventOut out{szDevName, pulDevNameLen, pulEvent};
    ApiContext& context = GetApiContext();
    bool tooSmall = false;
    // Under ApiMutex: the event is reported and the names refreshed, or the
    // event is kept (again). A failing refresh does not hide the event: it
    // has been reported. A copy: a kept event leaves the queue here.
    auto deliver = [&](const DevEventRecord e, bool kept) {
        tooSmall = out.TooSmallFor(e);
        if (tooSmall) {
            if (!kept) {
                context.KeptDevEvents.push_back(e);
            }
            *pulDevNameLen = static_cast<ULONG>(e.deviceName.size() + 1);
            return;
        }
        if (kept) {
            context.KeptDevEvents.pop_front();
        }
        out.Report(e);
        ULONG dropped = 0;
        RefreshDeviceNames(nullptr, context, &dropped);
    };
    bool hadKept = false;
    RunInFrame([&] {
        hadKept = !context.KeptDevEvents.empty();
        if (hadKept) {
            deliver(context.KeptDevEvents.front(), true);
        }
    });
    if (!hadKept) {
        DevEventRecord e;
        try {
            e = WaitInModule();
        } catch (...) {
            return MapUnframedFailure();
        }
        RunInFrame([&] { deliver(e, false); });
    }
    return tooSmall ? static_cast<ULONG>(SAR_BUFFER_TOO_SMALL) : SAR_OK;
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
