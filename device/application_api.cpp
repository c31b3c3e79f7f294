// The exported functions of the application: a token holds exactly one, and
// its name is the token label.
#include <cstring>

#include "device/api_frame.h"
#include "device/device_registry.h"
#include "device/handles.h"
#include "device/name_list.h"
#include "skf.h"
#include "token/module_api.h"

namespace {

// The length of a caller's string, read no further than one byte past
// limit: anything longer than limit is refused anyway.
std::size_t BoundedLength(const char* text, std::size_t limit) { return strnlen(text, limit + 1); }

}  // namespace

extern "C" {

// dwCreateFileRights is not read. The Device is rebuilt afterwards, so
// containers must be opened again and earlier session keys are gone.
SKF_EXPORT ULONG DEVAPI SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,
                                              DWORD dwAdminPinRetryCount, LPSTR szUserPin,
                                              DWORD dwUserPinRetryCount,
                                              DWORD /*dwCreateFileRights*/,
                                              HAPPLICATION* phApplication) {
    return RunInFrame([&] {
        RequireArgs(hDev, szAppName, szAdminPin, szUserPin, phApplication);
        DeviceHandle& device = CheckDeviceHandle(hDev);

        // Refused before the device is looked up: nothing reaches the module.
        AppCreateParams request;
        if (!request.SetAdminPin(szAdminPin,
                                 BoundedLength(szAdminPin, AppCreateParams::kMaxPinLength)) ||
            !request.SetUserPin(szUserPin,
                                BoundedLength(szUserPin, AppCreateParams::kMaxPinLength))) {
            ThrowCkError(CKR_PIN_LEN_RANGE);
        }
        const std::size_t nameLength = BoundedLength(szAppName, AppCreateParams::kMaxNameLength);
        if (nameLength > AppCreateParams::kMaxNameLength) {
            ThrowCkError(CKR_VENDOR_NAME_TOO_LONG);
        }
        // An empty label is listed as no application at all, and an empty
        // PIN protects nothing.
        if (nameLength == 0 || *szAdminPin == '\0' || *szUserPin == '\0') {
            ThrowCkError(SAR_INVALIDPARAMERR);
        }
        // The token keeps its label blank-padded: "APP " would become "APP",
        // and the name the caller holds would open nothing.
        if (HasOuterSpace(std::string(szAppName, nameLength))) {
            ThrowCkError(SAR_APPLICATION_NAME_INVALID);
        }
        request.adminRetry = static_cast<uint8_t>(dwAdminPinRetryCount & 0xFF);
        request.userRetry = static_cast<uint8_t>(dwUserPinRetryCount & 0xFF);
        request.appName.assign(szAppName, nameLength);

        const std::string deviceName = device.name;
        GetDeviceRegistry().CreateApplication(deviceName, request);
        *phApplication = NewApplicationHandle(device, request.appName);
    });
}

// The list is the label, a NUL and one more NUL: always exactly one name.
SKF_EXPORT ULONG DEVAPI SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
    return RunInFrame([&] {
        RequireArgs(hDev, pulSize);
        const DeviceHandle& device = CheckDeviceHandle(hDev);
        TokenSummary summary;
        GetDeviceRegistry().FindDevice(device.name).ReadTokenSummary(summary);
        WriteNameList({summary.label}, szAppName, pulSize, SAR_BUFFER_TOO_SMALL);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName,
                                            HAPPLICATION* phApplication) {
    return RunInFrame([&] {
        RequireArgs(hDev, szAppName, phApplication);
        DeviceHandle& device = CheckDeviceHandle(hDev);
        TokenSummary summary;
        GetDeviceRegistry().FindDevice(device.name).ReadTokenSummary(summary);
        // Same length, same bytes.
        if (summary.label != szAppName) {
            ThrowCkError(SAR_APPLICATION_NOT_EXISTS);
        }
        *phApplication = NewApplicationHandle(device, summary.label);
    });
}

// Frees an application handle or a container handle (one record layout);
// the handle it was made through stays, and no Device or container is
// touched. A null handle is no failure.
SKF_EXPORT ULONG DEVAPI SKF_CloseApplication(HAPPLICATION hApplication) {
    return RunInFrame([&] {
        if (hApplication != nullptr) {
            FreeNamedHandle(&CheckNamedHandle(hApplication));
        }
    });
}

SKF_EXPORT ULONG DEVAPI SKF_CloseContainer(HCONTAINER hContainer) {
    return RunInFrame([&] {
        if (hContainer != nullptr) {
            FreeNamedHandle(&CheckNamedHandle(hContainer));
        }
    });
}

}  // extern "C"
