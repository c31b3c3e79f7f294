#include "device/handles.h"

#include <cstring>

#include <p11-kit/pkcs11.h>

#include "token/ck_exception.h"

namespace {

// The tag word at the start of whatever handle points to. Copied byte-wise so
// that a foreign pointer of any alignment costs no misaligned read.
uint32_t ReadTag(HANDLE handle) {
    uint32_t tag = 0;
    std::memcpy(&tag, handle, sizeof(tag));
    return tag;
}

// The store is volatile so that it is not dropped as a store to an object
// whose life is ending.
void WipeTag(uint32_t& tag) { *static_cast<volatile uint32_t*>(&tag) = kFreedHandleTag; }

void RequireTag(HANDLE handle, uint32_t tag) {
    if (handle == nullptr || ReadTag(handle) != tag) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
}

}  // namespace

DeviceHandle::DeviceHandle(std::string deviceName)
    : tag(kDeviceHandleTag), name(std::move(deviceName)) {}

DeviceHandle::~DeviceHandle() { WipeTag(tag); }

NamedHandleRecord::NamedHandleRecord(uint32_t kindTag, void* madeThrough, std::string recordName)
    : tag(kindTag), through(madeThrough), name(std::move(recordName)) {}

NamedHandleRecord::~NamedHandleRecord() { WipeTag(tag); }

DeviceHandle& CheckDeviceHandle(HANDLE handle) {
    RequireTag(handle, kDeviceHandleTag);
    return *static_cast<DeviceHandle*>(handle);
}

ApplicationHandle& CheckApplicationHandle(HANDLE handle) {
    RequireTag(handle, kApplicationHandleTag);
    return *static_cast<ApplicationHandle*>(static_cast<NamedHandleRecord*>(handle));
}

ContainerHandle& CheckContainerHandle(HANDLE handle) {
    RequireTag(handle, kContainerHandleTag);
    return *static_cast<ContainerHandle*>(static_cast<NamedHandleRecord*>(handle));
}

NamedHandleRecord& CheckNamedHandle(HANDLE handle) {
    if (handle != nullptr) {
        const uint32_t tag = ReadTag(handle);
        if (tag == kApplicationHandleTag || tag == kContainerHandleTag) {
            return *static_cast<NamedHandleRecord*>(handle);
        }
    }
    ThrowCkError(CKR_ARGUMENTS_BAD);
}

DeviceHandle& DeviceOf(const ApplicationHandle& application) {
    return CheckDeviceHandle(application.through);
}

ApplicationHandle& ApplicationOf(const ContainerHandle& container) {
    return CheckApplicationHandle(container.through);
}

std::string DeviceNameOf(const ApplicationHandle& application) {
    return DeviceOf(application).name;
}

std::string DeviceNameOf(const ContainerHandle& container) {
    return DeviceNameOf(ApplicationOf(container));
}

std::string CopyHandleName(HANDLE handle) { return CheckNamedHandle(handle).name; }

void FreeDeviceHandle(DeviceHandle* handle) { delete handle; }

void FreeNamedHandle(NamedHandleRecord* handle) {
    if (handle == nullptr) {
        return;
    }
    // Deleted as the type it was made as.
    if (handle->tag == kContainerHandleTag) {
        delete static_cast<ContainerHandle*>(handle);
    } else {
        delete static_cast<ApplicationHandle*>(handle);
    }
}
