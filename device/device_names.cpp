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


void RefreshDeviceNames(char* buffer, ApiContext& context, ULONG* size) {
    WriteNameList(EnumerateIntoNameSet(context), buffer, size, SAR_INDATALENERR);
}

void ConnectDevice(ApiContext& context, const char* name, DEVHANDLE* out) {
    // A name the last enumeration did not find (a fresh process connecting by
    // a stored name, a token inserted since) is looked for once more.
    if (context.DeviceNameSet.count(name) == 0) {
        EnumerateIntoNameSet(context);
    }
    if (context.DeviceNameSet.count(name) == 0) {
        ThrowCkError(SAR_DEVICE_REMOVED);
    }
    *out = NewDeviceHandle(name);
}

void QueryDeviceState(ApiContext& context, const char* name, ULONG* state) {
    EnumerateIntoNameSet(context);
    *state = context.DeviceNameSet.count(name) != 0 ? DEV_PRESENT_STATE : DEV_ABSENT_STATE;
}
