// From the handles callers pass to what the container and key functions work
// on: a container handle leads to its container name and, through its
// application handle, to the Device; an application handle to its Device.
// Every link is kind-checked (CKR_ARGUMENTS_BAD for a null or wrong handle).
#pragma once

#include <string>

#include "skf.h"

class Container;
class Device;

// The Device an application handle leads to; CKR_SLOT_ID_INVALID when no
// slot of the last enumeration has its device name.
Device& DeviceOfApplicationHandle(HAPPLICATION application);

// What a container handle leads to. The name is a copy: it stays valid
// whatever the caller frees later.
struct ContainerLookup {
    std::string name;
    Device& device;
};

// The container name and the Device of a container handle.
ContainerLookup LookupContainerHandle(HCONTAINER container);

// The registered Container of a container handle: the lookup above, then the
// Device's registry (CKR_VENDOR_CONTAINER_NOT_FOUND unless the name was
// created or opened through that Device in this process).
Container& ContainerOfHandle(HCONTAINER container);
Container& ContainerOf(const ContainerLookup& lookup);
