#include "keys/container_lookup.h"

#include "device/device.h"
#include "device/device_registry.h"
#include "device/handles.h"
#include "keys/container_registry.h"

Device& DeviceOfApplicationHandle(HAPPLICATION application) {
    const std::string deviceName = DeviceNameOf(CheckApplicationHandle(application));
    return GetDeviceRegistry().FindDevice(deviceName);
}

ContainerLookup LookupContainerHandle(HCONTAINER container) {
    const ContainerHandle& record = CheckContainerHandle(container);
    std::string name = record.name;
    const std::string deviceName = DeviceNameOf(record);
    return ContainerLookup{std::move(name), GetDeviceRegistry().FindDevice(deviceName)};
}

Container& ContainerOf(const ContainerLookup& lookup) {
    return lookup.device.Containers().GetContainer(lookup.name);
}

Container& ContainerOfHandle(HCONTAINER container) {
    return ContainerOf(LookupContainerHandle(container));
}
