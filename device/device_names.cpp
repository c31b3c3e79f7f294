#include "device/device_names.h"

#include <cstring>

#include "device/device_registry.h"
#include "device/handles.h"
#include "token/ck_exception.h"

namespace {

// Empties DeviceNameSet, enumerates, and fills it; on a failure the set stays
// empty. The names come back in slot-list order.
std::vector<std::string> EnumerateIntoNameSet(ApiContext& context) {
    context.DeviceNameSet.clear();
    std::vector<std::string> names;
    GetDeviceRegistry().EnumerateSlots(names);
    context.DeviceNameSet.insert(names.begin(), names.end());
    return names;
}

}  // namespace

ULONG GetNameListSize(const std::vector<std::string>& names) {
    if (names.empty()) {
        return 0;
    }
    ULONG size = 1;
    for (const std::string& name : names) {
        size += static_cast<ULONG>(name.size() + 1);
    }
    return size;
}

void RefreshDeviceNames(char* buffer, ApiContext& context, ULONG* size) {
    const std::vector<std::string> names = EnumerateIntoNameSet(context);
    const ULONG need = GetNameListSize(names);
    if (buffer == nullptr) {
        *size = need;
        return;
    }
    if (*size < need) {
        *size = need;
        ThrowCkError(SAR_INDATALENERR);
    }
    std::memset(buffer, 0, need);
    char* at = buffer;
    for (const std::string& name : names) {
        std::memcpy(at, name.data(), name.size());
        at += name.size() + 1;
    }
    *size = need;
}

void ConnectDevice(ApiContext& context, const char* name, DEVHANDLE* out) {
    if (context.DeviceNameSet.count(name) == 0) {
        ThrowCkError(SAR_DEVICE_REMOVED);
    }
    *out = new DeviceHandle(name);
}

void QueryDeviceState(ApiContext& context, const char* name, ULONG* state) {
    EnumerateIntoNameSet(context);
    *state = context.DeviceNameSet.count(name) != 0 ? DEV_PRESENT_STATE : DEV_ABSENT_STATE;
}
