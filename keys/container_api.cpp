// The exported container functions. Each finds the Device through the
// application handle, then works on that Device's container registry;
// SKF_CloseContainer is the close operation of the application handles.
#include <cstring>
#include <string>
#include <vector>

#include "device/api_frame.h"
#include "device/device.h"
#include "device/handles.h"
#include "device/name_list.h"
#include "keys/container.h"
#include "keys/container_lookup.h"
#include "keys/container_registry.h"
#include "skf.h"
#include "token/ck_exception.h"

namespace {

// A new container needs a name that the listing can carry and whose labels
// no other container shares: the empty name would begin the list with its
// end, and a name ending in "&" labels its keys as the "&" form of the name
// without it ("A&" + "SM2Key2" is also "A" + "&SM2Key2"). Containers of such
// names that are on a token already still open.
void RequireNewContainerName(const std::string& name) {
    if (name.empty() || name.back() == '&') {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
}

}  // namespace

extern "C" {

SKF_EXPORT ULONG DEVAPI SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                            HCONTAINER* phContainer) {
    return RunInFrame([&] {
        RequireArgs(hApplication, szContainerName, phContainer);
        ApplicationHandle& application = CheckApplicationHandle(hApplication);
        const std::string name(szContainerName);
        RequireNewContainerName(name);
        DeviceOfApplicationHandle(hApplication).Containers().CreateContainer(name);
        *phContainer = NewContainerHandle(application, name);
    });
}

// A registered name is taken without asking the token.
SKF_EXPORT ULONG DEVAPI SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                          HCONTAINER* phContainer) {
    return RunInFrame([&] {
        RequireArgs(hApplication, szContainerName, phContainer);
        ApplicationHandle& application = CheckApplicationHandle(hApplication);
        const std::string name(szContainerName);
        DeviceOfApplicationHandle(hApplication).Containers().OpenContainer(name);
        *phContainer = NewContainerHandle(application, name);
    });
}

// Handles of the deleted container stay allocated; their calls fail until
// the name is created or opened again.
SKF_EXPORT ULONG DEVAPI SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName) {
    return RunInFrame([&] {
        RequireArgs(hApplication, szContainerName);
        const std::string name(szContainerName);
        ContainerRegistry& registry = DeviceOfApplicationHandle(hApplication).Containers();
        registry.OpenContainer(name);
        registry.DeleteContainer(name);
    });
}

// The names of the containers on the token as a list of NUL-terminated names
// and one more NUL; no names give the size 0 and leave the buffer alone.
SKF_EXPORT ULONG DEVAPI SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                          ULONG* pulSize) {
    return RunInFrame([&] {
        RequireArgs(hApplication, pulSize);
        std::vector<std::string> names;
        DeviceOfApplicationHandle(hApplication).Containers().EnumContainers(names);
        // No names: the size is 0 and a given buffer keeps its contents.
        WriteNameList(names, szContainerName, pulSize, SAR_BUFFER_TOO_SMALL);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType) {
    return RunInFrame([&] {
        RequireArgs(hContainer, pulContainerType);
        *pulContainerType = ContainerOfHandle(hContainer).RefreshFlags().type;
    });
}

}  // extern "C"
