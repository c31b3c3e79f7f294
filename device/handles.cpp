#include "device/handles.h"

#include <p11-kit/pkcs11.h>

#include "keys/crypto_handle.h"
#include "token/ck_exception.h"

namespace {

struct HandleTables {
    HandleTable<DeviceHandle> devices{HandleKind::Device};
    HandleTable<ApplicationHandle> applications{HandleKind::Application};
    HandleTable<ContainerHandle> containers{HandleKind::Container};
};

// Made on first use and never destroyed: handles still open at exit stay as
// they are, and no static destructor runs over them.
HandleTables& Tables() {
    static HandleTables* const tables = new HandleTables;
    return *tables;
}

template <class Record>
Record& Require(Record* record) {
    if (record == nullptr) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    return *record;
}

}  // namespace

DeviceHandle::DeviceHandle(HandleNumber handleNumber, uint64_t handleIssue, std::string deviceName)
    : number(handleNumber), issue(handleIssue), name(std::move(deviceName)) {}

NamedHandleRecord::NamedHandleRecord(HandleNumber handleNumber, uint64_t handleIssue,
                                     HandleNumber madeThrough, uint64_t madeThroughIssue,
                                     std::string recordName)
    : number(handleNumber),
      issue(handleIssue),
      through(madeThrough),
      throughIssue(madeThroughIssue),
      name(std::move(recordName)) {}

HANDLE NewDeviceHandle(std::string deviceName) {
    return HandleOfNumber(Tables().devices.Add(std::move(deviceName)).number);
}

HANDLE NewApplicationHandle(const DeviceHandle& madeThrough, std::string applicationName) {
    return HandleOfNumber(
        Tables().applications.Add(madeThrough, std::move(applicationName)).number);
}

HANDLE NewContainerHandle(const ApplicationHandle& madeThrough, std::string containerName) {
    return HandleOfNumber(Tables().containers.Add(madeThrough, std::move(containerName)).number);
}

DeviceHandle& CheckDeviceHandle(HANDLE handle) { return Require(Tables().devices.Find(handle)); }

ApplicationHandle& CheckApplicationHandle(HANDLE handle) {
    return Require(Tables().applications.Find(handle));
}

ContainerHandle& CheckContainerHandle(HANDLE handle) {
    return Require(Tables().containers.Find(handle));
}

NamedHandleRecord& CheckNamedHandle(HANDLE handle) {
    if (ApplicationHandle* application = Tables().applications.Find(handle)) {
        return *application;
    }
    return Require(Tables().containers.Find(handle));
}

DeviceHandle& DeviceOf(const ApplicationHandle& application) {
    return Require(Tables().devices.Find(application.through, application.throughIssue));
}

ApplicationHandle& ApplicationOf(const ContainerHandle& container) {
    return Require(Tables().applications.Find(container.through, container.throughIssue));
}

std::string DeviceNameOf(const ApplicationHandle& application) {
    return DeviceOf(application).name;
}

std::string DeviceNameOf(const ContainerHandle& container) {
    return DeviceNameOf(ApplicationOf(container));
}

std::string CopyHandleName(HANDLE handle) { return CheckNamedHandle(handle).name; }

void FreeDeviceHandle(DeviceHandle* handle) {
    if (handle != nullptr) {
        Tables().devices.Remove(handle->number);
    }
}

void FreeNamedHandle(NamedHandleRecord* handle) {
    if (handle != nullptr) {
        // Only the table of its kind holds the number.
        const HandleNumber number = handle->number;
        Tables().applications.Remove(number);
        Tables().containers.Remove(number);
    }
}

namespace {

template <class Operation>
void OnTableOf(HandleKind kind, Operation&& operation) {
    switch (kind) {
    case HandleKind::Device:
        operation(Tables().devices);
        break;
    case HandleKind::Application:
        operation(Tables().applications);
        break;
    case HandleKind::Container:
        operation(Tables().containers);
        break;
    case HandleKind::Crypto:
        operation(CryptoHandleTable());
        break;
    }
}

}  // namespace

void NarrowHandleRange(HandleKind kind, uint32_t lastSerial) {
    OnTableOf(kind, [lastSerial](auto& table) { table.NarrowRange(lastSerial); });
}

void RestoreHandleRange(HandleKind kind) {
    OnTableOf(kind, [](auto& table) { table.RestoreRange(); });
}
