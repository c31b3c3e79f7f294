// The device-name bookkeeping behind SKF_EnumDev, SKF_ConnectDev,
// SKF_GetDevState and the refresh after a device event: DeviceNameSet of
// the ApiContext holds the names the last enumeration found. Everything here
// runs under ApiMutex.
#pragma once

#include <string>
#include <vector>

#include "device/api_context.h"
#include "device/name_list.h"
#include "skf.h"

// Enumerates the devices into DeviceNameSet and answers with the name list:
// buffer null: *size := the list's size. *size smaller than the list: *size
// := the list's size and SAR_INDATALENERR is thrown, the buffer untouched.
// Otherwise the list is written (names in slot-list order) and *size := its
// size. A failing enumeration leaves DeviceNameSet empty.
void RefreshDeviceNames(char* buffer, ApiContext& context, ULONG* size);

// A new DeviceHandle for name when DeviceNameSet holds it (whole-string
// comparison), stored in *out. A name it does not hold is looked for in one
// more enumeration (whose failure is thrown); still absent, SAR_DEVICE_REMOVED
// is thrown. *out is written only on success. No module call for a name the
// set holds.
void ConnectDevice(ApiContext& context, const char* name, DEVHANDLE* out);

// Enumerates the devices into DeviceNameSet, then *state := 1 when it holds
// name, else 0.
void QueryDeviceState(ApiContext& context, const char* name, ULONG* state);
